// Wake-ups for the application threads waiting in VCI_Receive on the two
// channels of a slot: the worker wakes them after pushing into their ring,
// and every path that takes the link down wakes both channels.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/wake_word.h"

namespace dualcan {

constexpr uint32_t CHANNEL_0_BIT = 1;
constexpr uint32_t CHANNEL_1_BIT = 2;
constexpr uint32_t BOTH_CHANNELS = CHANNEL_0_BIT | CHANNEL_1_BIT;

// A receiver announces itself, then checks its ring and the link, then
// sleeps on the ticket announce() gave it, or withdraws. A waker changes the
// ring or the link first, then calls wake(). Both sides make a
// read-modify-write of the same word, waiting_: if the waker's comes second
// it sees the announcement and moves the sequence word, which the receiver's
// sleep compares against its ticket; if it comes first, the receiver's
// acquires it, and its check sees the change. No wake-up is lost. With
// nobody announced, wake() is that one operation and makes no system call.
class ReceiverWakeups {
public:
    using Ticket = uint32_t;

    // Application threads, around a wait on API channel 0 or 1.
    Ticket announce(uint32_t channel) {
        waiting_.fetch_add(unit(channel), std::memory_order_acq_rel);
        return sequence_[channel].load(std::memory_order_acquire);
    }
    void withdraw(uint32_t channel) { waiting_.fetch_sub(unit(channel), std::memory_order_relaxed); }
    // Sleeps until woken after the ticket was taken, or timeoutMs; then
    // withdraws. False when the time ran out without a wake-up.
    bool sleep(uint32_t channel, Ticket ticket, uint32_t timeoutMs) {
        const bool woken = waitOnWord(sequence_[channel], ticket, timeoutMs);
        withdraw(channel);
        return woken;
    }

    // Any thread, after pushing into the rings of channels (CHANNEL_*_BIT)
    // or taking the link down (BOTH_CHANNELS).
    void wake(uint32_t channels) {
        const uint32_t waiting = waiting_.fetch_add(0, std::memory_order_acq_rel);
        for (uint32_t channel = 0; channel < 2; ++channel) {
            if ((channels >> channel & 1) == 0 || (waiting & (MASK << (SHIFT * channel))) == 0) continue;
            sequence_[channel].fetch_add(1, std::memory_order_release);
            wakeWordWaiters(sequence_[channel]);
        }
    }
    // After the slot's link went down; see endLink and linkFailed.
    void linkWentDown() { wake(BOTH_CHANNELS); }

    // Worker only. While reads keep bringing frames the wake-up waits for the
    // read that brings none (the worker is about to sleep 1 ms), or for the
    // millisecond tick to move: one wake-up per channel and worker cycle,
    // however many reads a burst takes, and none held longer than a tick.
    void wakeLater(uint32_t channels, uint32_t tick) {
        if (held_ == 0) heldSince_ = tick;
        held_ |= channels;
        if (tick != heldSince_) wakeHeld();
    }
    void wakeHeld() {
        if (held_ == 0) return;
        wake(held_);
        held_ = 0;
    }

private:
    static constexpr uint32_t SHIFT = 16;
    static constexpr uint32_t MASK = 0xFFFF;
    static uint32_t unit(uint32_t channel) { return 1u << (SHIFT * channel); }

    std::atomic<uint32_t> waiting_{0};  // receivers announced: bits 0-15 channel 0, 16-31 channel 1
    std::atomic<uint32_t> sequence_[2]{};  // the words they sleep on, moved by each wake
    uint32_t held_ = 0;                    // worker only: channels pushed into, not yet woken
    uint32_t heldSince_ = 0;               // worker only: tick of the first of those pushes
};

}  // namespace dualcan
