// The receive ring (capacity, wrap-around, clear, full-ring policy, one
// producer and one consumer thread) and the saturating load counter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "device/device_table.h"
#include "device/frame_ring.h"
#include "link/wire_format.h"
#include "receive/receive_worker.h"

using namespace dualcan;

namespace {

constexpr uint32_t CAPACITY = RING_SLOTS - 1;

// Every field derives from seq, so a frame mixed from two pushes shows.
RingFrame frameFor(uint32_t seq) {
    RingFrame f{};
    f.word = seq & ID_MASK;
    f.info = static_cast<uint8_t>(seq % 9);
    f.channel = 1;
    for (uint32_t i = 0; i < 8; ++i) f.data[i] = static_cast<uint8_t>((seq >> (8 * (i % 4))) ^ (0x35 * i));
    f.stamp = (uint64_t{seq} << 32) | static_cast<uint32_t>(~seq);
    return f;
}

bool matches(const RingFrame& f, uint32_t seq) {
    const RingFrame want = frameFor(seq);
    for (int i = 0; i < 8; ++i) {
        if (f.data[i] != want.data[i]) return false;
    }
    return f.word == want.word && f.info == want.info && f.stamp == want.stamp;
}

std::unique_ptr<FrameRing> freshRing() { return std::make_unique<FrameRing>(); }

// Address of slot 0, found through the only public view of a slot.
const RingFrame* slotZero(FrameRing& ring) {
    ring.resetIndicesForTest(0);
    EXPECT_TRUE(ring.push(frameFor(0)));
    const RingFrame* zero = ring.front();
    ring.resetIndicesForTest(0);
    return zero;
}

TEST(FrameRing, FreshRingIsEmpty) {
    auto ring = freshRing();
    EXPECT_EQ(ring->count(), 0u);
    EXPECT_EQ(ring->front(), nullptr);
}

TEST(FrameRing, HoldsAtMost2047FromAnyStartingIndexAndDeliversThemInOrder) {
    for (uint32_t start : {0u, 1u, 1000u, 2046u, 2047u}) {
        SCOPED_TRACE("start index " + std::to_string(start));
        auto ring = freshRing();
        ring->resetIndicesForTest(start);
        for (uint32_t seq = 0; seq < CAPACITY; ++seq) ASSERT_TRUE(ring->push(frameFor(seq))) << seq;
        EXPECT_EQ(ring->count(), CAPACITY);

        EXPECT_FALSE(ring->push(frameFor(CAPACITY)));
        EXPECT_EQ(ring->count(), CAPACITY);
        ASSERT_NE(ring->front(), nullptr);

        for (uint32_t seq = 0; seq < CAPACITY; ++seq) {
            const RingFrame* f = ring->front();
            ASSERT_NE(f, nullptr) << seq;
            ASSERT_TRUE(matches(*f, seq)) << seq;
            ring->pop();
            ASSERT_EQ(ring->count(), CAPACITY - 1 - seq);
        }
        EXPECT_EQ(ring->front(), nullptr);
    }
}

TEST(FrameRing, PushIntoLastSlotWrapsWriteIndexToZero) {
    auto ring = freshRing();
    const RingFrame* zero = slotZero(*ring);
    ring->resetIndicesForTest(RING_SLOTS - 1);

    ASSERT_TRUE(ring->push(frameFor(7)));
    EXPECT_EQ(ring->count(), 1u);  // readIndex 2047, so writeIndex is 0
    ASSERT_NE(ring->front(), nullptr);
    EXPECT_EQ(ring->front() - zero, std::ptrdiff_t{RING_SLOTS - 1});
    EXPECT_TRUE(matches(*ring->front(), 7));
    ring->pop();
    EXPECT_EQ(ring->count(), 0u);

    ASSERT_TRUE(ring->push(frameFor(8)));
    EXPECT_EQ(ring->front(), zero);
    EXPECT_TRUE(matches(*ring->front(), 8));
}

TEST(FrameRing, ClearForgetsWaitingFrames) {
    struct Case {
        uint32_t start;
        uint32_t waiting;
    };
    for (Case c : {Case{0, 1}, Case{2040, 20}, Case{5, CAPACITY}}) {
        SCOPED_TRACE("start " + std::to_string(c.start) + ", waiting " + std::to_string(c.waiting));
        auto ring = freshRing();
        ring->resetIndicesForTest(c.start);
        for (uint32_t seq = 0; seq < c.waiting; ++seq) ASSERT_TRUE(ring->push(frameFor(seq)));

        ring->clear();
        EXPECT_EQ(ring->count(), 0u);
        EXPECT_EQ(ring->front(), nullptr);

        ASSERT_TRUE(ring->push(frameFor(5000)));
        EXPECT_EQ(ring->count(), 1u);
        ASSERT_NE(ring->front(), nullptr);
        EXPECT_TRUE(matches(*ring->front(), 5000));
        ring->pop();
        EXPECT_EQ(ring->front(), nullptr);
    }
}

TEST(DispatchFrames, FullRingDropsTheNewestFrameAndCountsIt) {
    DeviceSlot& slot = *deviceSlot(0);
    ChannelState& ch = slot.channels[0];
    for (uint32_t seq = 0; seq < CAPACITY + 3; ++seq) dispatchFrames(slot, frameFor(seq));

    EXPECT_EQ(ch.droppedFrames.load(), 3u);
    EXPECT_EQ(ch.ring.count(), CAPACITY);
    for (uint32_t seq = 0; seq < CAPACITY; ++seq) {
        const RingFrame* f = ch.ring.front();
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(matches(*f, seq)) << seq;
        ch.ring.pop();
    }
    EXPECT_EQ(ch.ring.front(), nullptr);
    EXPECT_EQ(slot.channels[1].ring.count(), 0u);
}

TEST(SaturatingIncrement, HoldsAtLoadCounterMax) {
    struct Case {
        uint32_t start;
        uint32_t increments;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 1, 1},
        {0xFFFFFD, 1, 0xFFFFFE},
        {0xFFFFFE, 1, 0xFFFFFF},
        {0xFFFFFE, 5, 0xFFFFFF},
        {0xFFFFFF, 1, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        std::atomic<uint32_t> counter{c.start};
        for (uint32_t i = 0; i < c.increments; ++i) saturatingIncrement(counter);
        EXPECT_EQ(counter.load(), c.expected) << std::hex << "from 0x" << c.start << " by " << c.increments;
    }
    EXPECT_EQ(LOAD_COUNTER_MAX, 0xFFFFFFu);
}

TEST(SaturatingIncrement, ConcurrentIncrementsAreNeitherLostNorPastTheMaximum) {
    struct Case {
        uint32_t start;
        uint32_t perThread;
        uint32_t expected;
    };
    for (Case c : {Case{0, 500000, 1000000}, Case{LOAD_COUNTER_MAX - 100000, 100000, LOAD_COUNTER_MAX}}) {
        std::atomic<uint32_t> counter{c.start};
        std::atomic<bool> go{false};
        auto work = [&] {
            while (!go.load()) std::this_thread::yield();
            for (uint32_t i = 0; i < c.perThread; ++i) saturatingIncrement(counter);
        };
        std::thread other(work);
        go.store(true);
        work();
        other.join();
        EXPECT_EQ(counter.load(), c.expected) << std::hex << "from 0x" << c.start;
    }
}

// The consumer's view of each popped frame, checked against what the
// producer pushed: whole, in order, from a slot in range that follows the
// previous one unless a clear came between.
class ConsumerCheck {
public:
    ConsumerCheck(FrameRing& ring, const RingFrame* zero) : ring_(ring), zero_(zero) {}

    // Pops one frame if there is one; records the first inconsistency.
    bool popOne() {
        if (ring_.count() > CAPACITY) fail("count above 2047");
        const RingFrame* f = ring_.front();
        if (f == nullptr) return false;
        const std::ptrdiff_t slot = f - zero_;
        const RingFrame copy = *f;
        ring_.pop();
        const uint32_t seq = copy.word;
        if (slot < 0 || slot >= std::ptrdiff_t{RING_SLOTS}) fail("read index out of range", seq);
        if (lastSlot_ >= 0 && slot != (lastSlot_ + 1) % RING_SLOTS) fail("read index skipped a slot", seq);
        if (!matches(copy, seq)) fail("torn frame", seq);
        if (seq < next_) fail("frame out of order or one that was cleared", seq);
        lastSlot_ = slot;
        last_ = seq;
        next_ = seq + 1;
        ++popped_;
        return true;
    }

    // Clears when frames are waiting; the next frame must lie past them.
    bool clearIfWaiting() {
        const uint32_t waiting = ring_.count();
        if (waiting == 0) return false;
        ring_.clear();
        next_ += waiting;
        lastSlot_ = -1;
        return true;
    }

    void fail(const char* what, uint32_t seq = 0) {
        if (!error_.empty()) return;
        std::ostringstream text;
        text << what << " (sequence " << seq << ", after " << popped_ << " frames)";
        error_ = text.str();
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    uint32_t last() const { return last_; }
    uint32_t next() const { return next_; }
    uint64_t popped() const { return popped_; }

private:
    FrameRing& ring_;
    const RingFrame* zero_;
    std::ptrdiff_t lastSlot_ = -1;  // slot of the previous pop; -1 after a clear
    uint32_t next_ = 0;
    uint32_t last_ = 0;
    uint64_t popped_ = 0;
    std::string error_;
};

using Clock = std::chrono::steady_clock;

// Pushes 0, 1, 2, ... retrying each refused push, until told to stop.
class Producer {
public:
    Producer(FrameRing& ring, uint32_t limit)
        : thread_([this, &ring, limit] {
              uint32_t seq = 0;
              while (seq < limit && !stop_.load(std::memory_order_relaxed)) {
                  if (ring.count() > CAPACITY) overfull_.store(true);
                  if (ring.push(frameFor(seq))) {
                      ++seq;
                  } else {
                      std::this_thread::yield();
                  }
              }
              pushed_.store(seq);
          }) {}
    ~Producer() { finish(); }

    // Stops and joins; returns how many frames were pushed.
    uint32_t finish() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return pushed_.load();
    }
    bool sawOverfull() const { return overfull_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> overfull_{false};
    std::atomic<uint32_t> pushed_{0};
    std::thread thread_;
};

TEST(FrameRingThreads, ConsumerReceivesTheProducersSequenceInOrderAndWhole) {
    constexpr uint32_t FRAMES = 200000;
    auto ring = freshRing();
    const RingFrame* zero = slotZero(*ring);
    ConsumerCheck check(*ring, zero);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    {
        Producer producer(*ring, FRAMES);
        while (check.ok() && check.next() < FRAMES && Clock::now() < deadline) {
            if (!check.popOne()) std::this_thread::yield();
        }
        EXPECT_EQ(producer.finish(), FRAMES);
        EXPECT_FALSE(producer.sawOverfull());
    }
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_EQ(check.popped(), FRAMES);
    EXPECT_EQ(check.last(), FRAMES - 1);
    EXPECT_EQ(ring->count(), 0u);
}

TEST(FrameRingThreads, ClearFromTheConsumerSideWhileThePushesGoOnStaysConsistent) {
    constexpr uint32_t CLEARS = 300;
    constexpr uint32_t CONTIGUOUS_AFTER = 20000;
    auto ring = freshRing();
    const RingFrame* zero = slotZero(*ring);
    ConsumerCheck check(*ring, zero);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    uint32_t clears = 0;
    uint32_t pushed = 0;
    {
        Producer producer(*ring, UINT32_MAX);
        // Interleave a few pops with clears that each discard waiting frames.
        while (check.ok() && clears < CLEARS && Clock::now() < deadline) {
            for (int i = 0; i < 3; ++i) check.popOne();
            if (check.clearIfWaiting()) ++clears;
        }
        // Without further clears, nothing more may go missing. The first
        // frame after the last clear sets where the run starts.
        const uint64_t target = check.popped() + CONTIGUOUS_AFTER;
        bool runStarted = false;
        while (check.ok() && check.popped() < target && Clock::now() < deadline) {
            const uint32_t expected = check.next();
            if (!check.popOne()) {
                std::this_thread::yield();
                continue;
            }
            if (runStarted && check.last() != expected) check.fail("frame skipped without a clear", check.last());
            runStarted = true;
        }
        EXPECT_LT(Clock::now(), deadline) << "timed out";
        pushed = producer.finish();
        EXPECT_FALSE(producer.sawOverfull());
    }
    while (check.ok()) {
        const uint32_t expected = check.next();
        if (!check.popOne()) break;
        if (check.last() != expected) check.fail("frame skipped while draining", check.last());
    }
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_EQ(clears, CLEARS);
    EXPECT_EQ(check.last(), pushed - 1);
    EXPECT_EQ(ring->count(), 0u);
}

}  // namespace
