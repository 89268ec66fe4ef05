// The bounded queue between a bridge's socket reader and its adapter
// transmitter. A virtual interface never makes its senders wait while the
// adapter is paced by the bus, so the reader must never block: a frame that
// finds the queue full is dropped and counted, never lost unseen.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "formats/frame.h"

namespace cli {

class FrameQueue {
public:
    // Room for capacity frames (at least one), allocated here once.
    explicit FrameQueue(std::size_t capacity);

    // Appends frame; false (and one more drop counted) when full. Never waits.
    bool push(const Frame& frame);

    // Moves up to max frames, oldest first, into out. Waits up to waitUs for
    // the first one; returns 0 after that, or at once once closed and empty.
    std::size_t pop(Frame* out, std::size_t max, uint64_t waitUs);

    // Wakes a waiting pop; later pops do not wait.
    void close();

    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    std::size_t capacity() const { return slots_.size(); }
    // Frames waiting; exact only while no other thread pushes or pops.
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Frame> slots_;
    std::size_t first_ = 0;  // under mutex_
    std::size_t count_ = 0;  // under mutex_
    bool closed_ = false;    // under mutex_
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace cli
