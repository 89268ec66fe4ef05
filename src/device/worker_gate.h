// Where a closed slot's receive worker sleeps until the slot is opened
// again or the library unloads, instead of polling the host library.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/wake_word.h"

namespace dualcan {

class WorkerGate {
public:
    // Open path, before the handshake: the worker polls again.
    void open() {
        state_.fetch_or(OPEN, std::memory_order_release);
        wakeWordWaiters(state_);
    }
    // Close path: the worker sleeps from its next cycle on.
    void close() { state_.fetch_and(~OPEN, std::memory_order_relaxed); }
    // Unload: the worker never sleeps here again, so it can see its stop request.
    void release() {
        state_.fetch_or(RELEASED, std::memory_order_release);
        wakeWordWaiters(state_);
    }

    // Worker only: returns at once while open or released, else sleeps until either.
    void waitWhileClosed() const {
        while (state_.load(std::memory_order_acquire) == 0) waitOnWord(state_, 0, WAIT_FOREVER);
    }

private:
    static constexpr uint32_t OPEN = 1;
    static constexpr uint32_t RELEASED = 2;

    std::atomic<uint32_t> state_{0};
};

}  // namespace dualcan
