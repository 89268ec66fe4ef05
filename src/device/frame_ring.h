// Ring of received frames: one producer, any number of consumers and clears.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "protocol/record_codec.h"

namespace dualcan {

struct FrameRingProbe;

constexpr uint32_t RING_SLOTS = 2048;
constexpr uint32_t RING_CAPACITY = RING_SLOTS - 1;

// A frame as the uplink codec produces it and the ring stores it.
using RingFrame = UplinkFrame;
static_assert(sizeof(RingFrame) == 24, "a ring slot holds three 64-bit or six 32-bit words");

// The producer is the slot's receive worker; consumers are VCI_Receive on any
// number of threads, and VCI_ClearBuffer or an open on any other.
//
// Both indices run freely through 2^32 and pick slot index % RING_SLOTS, so a
// stale read index can never look current again. A consumer reads the read
// index, copies frames, then advances the index by a compare-and-swap from
// the value it read: a clear or another consumer that moved the index in
// between wins, and the copies are thrown away. Each frame therefore goes to
// at most one consumer, and none from before a clear comes out after it.
// Slots are atomic words, so a copy that loses the race may be torn but is
// never undefined behaviour, and it is never delivered.
//
// Publication: the producer's release store of writeIndex, the consumers'
// acquire load of it; slots given back by release compare-and-swaps of
// readIndex, which the producer loads with acquire.
class FrameRing {
public:
    // Worker thread only. Returns false, storing nothing, when 2047 frames
    // are already waiting: the newest frame is the one dropped.
    bool push(const RingFrame& frame) {
        const uint32_t w = writeIndex_.load(std::memory_order_relaxed);
        // The consumers' index is read again only when the ring looks full.
        if (w - cachedReadIndex_ >= RING_CAPACITY) {
            cachedReadIndex_ = readIndex_.load(std::memory_order_acquire);
            if (w - cachedReadIndex_ >= RING_CAPACITY) return false;
        }
        Word words[WORDS];
        std::memcpy(words, &frame, sizeof words);
        Slot& slot = slots_[w % RING_SLOTS];
        for (uint32_t i = 0; i < WORDS; ++i) slot.words[i].store(words[i], std::memory_order_relaxed);
        writeIndex_.store(w + 1, std::memory_order_release);
        return true;
    }

    // Any consumer: hands up to max of the oldest waiting frames, in order,
    // to sink(i, frame) for i = 0, 1, ..., and returns how many. When another
    // consumer or a clear moves the read index meanwhile, the frames handed
    // over so far are void and sink is called again from i = 0. One acquire
    // of the write index and one release of the read index per call.
    template <typename Sink>
    uint32_t take(uint32_t max, Sink&& sink) {
        uint32_t r = readIndex_.load(std::memory_order_relaxed);
        for (;;) {
            const uint32_t w = writeIndex_.load(std::memory_order_acquire);
            uint32_t n = w - r;
            if (n > RING_CAPACITY) {  // r went stale while w moved on
                r = readIndex_.load(std::memory_order_relaxed);
                continue;
            }
            if (n > max) n = max;
            if (n == 0) return 0;
            for (uint32_t i = 0; i < n; ++i) sink(i, load(r + i));
            if (readIndex_.compare_exchange_weak(r, r + n, std::memory_order_release,
                                                 std::memory_order_relaxed)) {
                return n;
            }
        }
    }

    // Whether a frame is waiting; any thread.
    bool empty() const {
        return readIndex_.load(std::memory_order_relaxed) == writeIndex_.load(std::memory_order_acquire);
    }

    // Frames waiting, 0..2047, from any thread. The read index is loaded
    // first: the write index only grows after it, so the difference cannot
    // be negative, and a value swollen by pops in between is held at 2047.
    uint32_t count() const {
        const uint32_t r = readIndex_.load(std::memory_order_acquire);
        const uint32_t w = writeIndex_.load(std::memory_order_acquire);
        const uint32_t n = w - r;
        return n > RING_CAPACITY ? RING_CAPACITY : n;
    }

    // Any thread: forgets every waiting frame by moving only the read index,
    // so a concurrent push can neither be torn nor make the ring look full;
    // the compare-and-swap never moves it back past a consumer's advance.
    void clear() {
        uint32_t r = readIndex_.load(std::memory_order_relaxed);
        for (;;) {
            const uint32_t w = writeIndex_.load(std::memory_order_acquire);
            if (r == w) return;
            if (readIndex_.compare_exchange_weak(r, w, std::memory_order_release, std::memory_order_relaxed)) {
                return;
            }
        }
    }

private:
    friend struct FrameRingProbe;  // the tests' view of the indices (tests/support/frame_ring_probe.h)

    // Slots in the processor's own word: half the stores and loads on a
    // 64-bit one, where a 64-bit atomic is a plain move.
    using Word = std::conditional_t<sizeof(void*) == 8, uint64_t, uint32_t>;
    static_assert(std::atomic<Word>::is_always_lock_free, "ring words are plain loads and stores");
    static constexpr uint32_t WORDS = sizeof(RingFrame) / sizeof(Word);
    struct Slot {
        std::atomic<Word> words[WORDS];
    };

    RingFrame load(uint32_t index) const {
        const Slot& slot = slots_[index % RING_SLOTS];
        Word words[WORDS];
        for (uint32_t i = 0; i < WORDS; ++i) words[i] = slot.words[i].load(std::memory_order_relaxed);
        RingFrame f;
        std::memcpy(&f, words, sizeof f);
        return f;
    }

    Slot slots_[RING_SLOTS]{};
    // Each side's index on a cache line of its own, so that one side's
    // stores do not keep taking the other's line away.
    alignas(64) std::atomic<uint32_t> readIndex_{0};
    alignas(64) std::atomic<uint32_t> writeIndex_{0};
    uint32_t cachedReadIndex_ = 0;  // producer's last view of readIndex_
};

}  // namespace dualcan
