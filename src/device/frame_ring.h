// Single-producer/single-consumer ring of received frames.
#pragma once

#include <atomic>
#include <cstdint>

namespace dualcan {

constexpr uint32_t RING_SLOTS = 2048;

// A frame as the uplink parser produces it and the ring stores it.
struct RingFrame {
    uint32_t word;    // bits 0-28 identifier, bit 29 extended, bit 30 device message
    uint8_t info;     // bits 0-3 data length code, bit 4 remote
    uint8_t channel;  // wire channel 1 or 2; parser to dispatcher only
    uint8_t data[8];
    uint64_t stamp;   // microseconds
};

// One producer (the slot's receive worker) and one consumer (VCI_Receive).
// A frame is published by the release store of writeIndex and a slot is
// given back by the release store of readIndex; each side reads the other's
// index with acquire. Indices stay in 0..RING_SLOTS-1.
class FrameRing {
public:
    // Worker thread only. Returns false, storing nothing, when 2047 frames
    // are already waiting: the newest frame is the one dropped.
    bool push(const RingFrame& frame) {
        const uint32_t w = writeIndex_.load(std::memory_order_relaxed);
        const uint32_t next = (w + 1) % RING_SLOTS;
        // The consumer's index is read again only when the ring looks full.
        if (next == cachedReadIndex_) {
            cachedReadIndex_ = readIndex_.load(std::memory_order_acquire);
            if (next == cachedReadIndex_) return false;
        }
        slots_[w] = frame;
        writeIndex_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer only: the oldest waiting frame, or nullptr when empty.
    const RingFrame* front() const {
        const uint32_t r = readIndex_.load(std::memory_order_relaxed);
        if (r == writeIndex_.load(std::memory_order_acquire)) return nullptr;
        return &slots_[r];
    }

    // Consumer only, after front() returned a frame.
    void pop() {
        const uint32_t r = readIndex_.load(std::memory_order_relaxed);
        readIndex_.store((r + 1) % RING_SLOTS, std::memory_order_release);
    }

    // Frames waiting, 0..2047; exact on the consumer's thread.
    uint32_t count() const {
        const uint32_t w = writeIndex_.load(std::memory_order_acquire);
        const uint32_t r = readIndex_.load(std::memory_order_acquire);
        return (w - r + RING_SLOTS) % RING_SLOTS;
    }

    // Consumer side: forgets every waiting frame by moving only the read
    // index, so a concurrent push can neither be torn nor make it look full.
    void clear() {
        readIndex_.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release);
    }

    // Test hook: place both indices, as if index frames had passed through.
    void resetIndicesForTest(uint32_t index) {
        writeIndex_.store(index % RING_SLOTS, std::memory_order_relaxed);
        readIndex_.store(index % RING_SLOTS, std::memory_order_relaxed);
        cachedReadIndex_ = index % RING_SLOTS;
    }

private:
    RingFrame slots_[RING_SLOTS]{};
    // Each side's index on a cache line of its own, so that one side's
    // stores do not keep taking the other's line away.
    alignas(64) std::atomic<uint32_t> readIndex_{0};
    alignas(64) std::atomic<uint32_t> writeIndex_{0};
    uint32_t cachedReadIndex_ = 0;  // producer's last view of readIndex_
};

}  // namespace dualcan
