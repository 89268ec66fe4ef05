// The receive ring (capacity, wrap-around, clear, full-ring policy, one
// producer with consumers and clears on other threads) and the saturating
// load counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/device_table.h"
#include "device/frame_ring.h"
#include "protocol/wire_format.h"
#include "receive/receive_worker.h"
#include "support/frame_ring_probe.h"

using namespace dualcan;

namespace {

constexpr uint32_t CAPACITY = RING_SLOTS - 1;

// Every field derives from seq, so a frame mixed from two pushes shows.
RingFrame frameFor(uint32_t seq) {
    RingFrame f{};
    f.word = seq & DUALCAN_ID_MASK;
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

// Sequence numbers of what one take() handed over and kept.
std::vector<uint32_t> takeSeqs(FrameRing& ring, uint32_t max) {
    std::vector<uint32_t> got(max);
    got.resize(ring.take(max, [&got](uint32_t i, const RingFrame& f) { got[i] = f.word; }));
    return got;
}

TEST(FrameRing, FreshRingIsEmpty) {
    auto ring = freshRing();
    RingFrame out;
    EXPECT_EQ(ring->count(), 0u);
    EXPECT_TRUE(ring->empty());
    EXPECT_FALSE(popFrame(*ring, out));
}

TEST(FrameRing, HoldsAtMost2047FromAnyStartingIndexAndDeliversThemInOrder) {
    // The indices run through 2^32; the slot is the index modulo 2048.
    for (uint32_t start : {0u, 1u, 1000u, 2046u, 2047u, 0xFFFFFF00u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("start index " + std::to_string(start));
        auto ring = freshRing();
        FrameRingProbe::placeIndices(*ring, start);
        for (uint32_t seq = 0; seq < CAPACITY; ++seq) ASSERT_TRUE(ring->push(frameFor(seq))) << seq;
        EXPECT_EQ(ring->count(), CAPACITY);

        EXPECT_FALSE(ring->push(frameFor(CAPACITY)));
        EXPECT_EQ(ring->count(), CAPACITY);
        EXPECT_FALSE(ring->empty());

        for (uint32_t seq = 0; seq < CAPACITY; ++seq) {
            RingFrame f;
            ASSERT_TRUE(popFrame(*ring, f)) << seq;
            ASSERT_TRUE(matches(f, seq)) << seq;
            ASSERT_EQ(ring->count(), CAPACITY - 1 - seq);
        }
        EXPECT_TRUE(ring->empty());
    }
}

TEST(FrameRing, TakeHandsOverAtMostMaxInOrderAndLeavesTheRest) {
    auto ring = freshRing();
    FrameRingProbe::placeIndices(*ring, RING_SLOTS - 3);  // the batch wraps past the last slot
    for (uint32_t seq = 0; seq < 10; ++seq) ASSERT_TRUE(ring->push(frameFor(seq)));

    EXPECT_EQ(takeSeqs(*ring, 6), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ring->count(), 4u);
    EXPECT_EQ(takeSeqs(*ring, 100), (std::vector<uint32_t>{6, 7, 8, 9}));
    EXPECT_TRUE(takeSeqs(*ring, 100).empty());
}

TEST(FrameRing, ClearForgetsWaitingFrames) {
    struct Case {
        uint32_t start;
        uint32_t waiting;
    };
    for (Case c : {Case{0, 1}, Case{2040, 20}, Case{5, CAPACITY}, Case{0xFFFFFFF0u, 40}}) {
        SCOPED_TRACE("start " + std::to_string(c.start) + ", waiting " + std::to_string(c.waiting));
        auto ring = freshRing();
        FrameRingProbe::placeIndices(*ring, c.start);
        for (uint32_t seq = 0; seq < c.waiting; ++seq) ASSERT_TRUE(ring->push(frameFor(seq)));

        ring->clear();
        EXPECT_EQ(ring->count(), 0u);
        EXPECT_TRUE(ring->empty());

        ASSERT_TRUE(ring->push(frameFor(5000)));
        EXPECT_EQ(ring->count(), 1u);
        RingFrame f;
        ASSERT_TRUE(popFrame(*ring, f));
        EXPECT_TRUE(matches(f, 5000));
        EXPECT_FALSE(popFrame(*ring, f));
    }
}

// What another thread does between a receiver's copy of the frames and its
// advance of the read index, forced inside the sink: the receiver must keep
// nothing it copied before, and the ring's count must stay true.
TEST(FrameRing, ClearOrAnotherReceiverBetweenCopyAndAdvanceVoidsTheCopy) {
    struct Case {
        const char* what;
        void (*meddle)(FrameRing&);
        std::vector<uint32_t> kept;  // what the interrupted take hands over in the end
        uint32_t countAfter;
    };
    const Case cases[] = {
        {"clear", [](FrameRing& r) { r.clear(); }, {}, 0},
        {"clear, then a new frame", [](FrameRing& r) {
             r.clear();
             r.push(frameFor(100));
         }, {100}, 0},
        {"another receiver takes one", [](FrameRing& r) { RingFrame f; popFrame(r, f); }, {1, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ring = freshRing();
        for (uint32_t seq = 0; seq < 3; ++seq) ASSERT_TRUE(ring->push(frameFor(seq)));
        bool meddled = false;
        std::vector<uint32_t> got(8);
        const uint32_t n = ring->take(8, [&](uint32_t i, const RingFrame& f) {
            if (!meddled) {
                meddled = true;
                c.meddle(*ring);
            }
            got[i] = f.word;
        });
        got.resize(n);
        EXPECT_EQ(got, c.kept);
        EXPECT_EQ(ring->count(), c.countAfter);
        // The ring still holds exactly up to 2047 after the race.
        for (uint32_t seq = 0; seq < CAPACITY; ++seq) ASSERT_TRUE(ring->push(frameFor(seq))) << seq;
        EXPECT_FALSE(ring->push(frameFor(CAPACITY)));
        EXPECT_EQ(ring->count(), CAPACITY);
    }
}

TEST(DispatchFrames, FullRingDropsTheNewestFrameAndCountsIt) {
    DeviceSlot& slot = *deviceSlot(0);
    ChannelState& ch = slot.channels[0];
    for (uint32_t seq = 0; seq < CAPACITY + 3; ++seq) dispatchFrames(slot, frameFor(seq));

    EXPECT_EQ(ch.droppedFrames.load(), 3u);
    EXPECT_EQ(ch.ring.count(), CAPACITY);
    for (uint32_t seq = 0; seq < CAPACITY; ++seq) {
        RingFrame f;
        ASSERT_TRUE(popFrame(ch.ring, f));
        ASSERT_TRUE(matches(f, seq)) << seq;
    }
    EXPECT_TRUE(ch.ring.empty());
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
// producer pushed: whole and in order.
class ConsumerCheck {
public:
    explicit ConsumerCheck(FrameRing& ring) : ring_(ring) {}

    // Pops one frame if there is one; records the first inconsistency.
    bool popOne() {
        RingFrame copy;
        if (!popFrame(ring_, copy)) return false;
        const uint32_t seq = copy.word;
        if (!matches(copy, seq)) fail("torn frame", seq);
        if (seq < next_) fail("frame out of order or one that was cleared", seq);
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

private:
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> pushed_{0};
    std::thread thread_;
};

TEST(FrameRingThreads, ConsumerReceivesTheProducersSequenceInOrderAndWhole) {
    constexpr uint32_t FRAMES = 200000;
    auto ring = freshRing();
    ConsumerCheck check(*ring);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    {
        Producer producer(*ring, FRAMES);
        while (check.ok() && check.next() < FRAMES && Clock::now() < deadline) {
            if (!check.popOne()) std::this_thread::yield();
        }
        EXPECT_EQ(producer.finish(), FRAMES);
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
    ConsumerCheck check(*ring);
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

// Receivers on two threads and clears from a third, as applications do
// them: every frame reaches at most one receiver, whole, each receiver sees
// rising sequence numbers, nothing pushed before a clear finished comes out
// of a take that began after it, and without clears nothing is lost.
TEST(FrameRingThreads, TwoReceiversAndAClearingThreadNeverShareTearOrResurrectAFrame) {
    constexpr uint32_t FRAMES = 300000;
    auto ring = freshRing();
    std::atomic<uint32_t> pushed{0};
    std::atomic<uint32_t> clearedBelow{0};  // every frame below was pushed before a finished clear
    std::atomic<bool> clearing{true};
    std::atomic<bool> done{false};
    const auto deadline = Clock::now() + std::chrono::seconds(60);

    std::thread producer([&] {
        for (uint32_t seq = 0; seq < FRAMES && Clock::now() < deadline;) {
            if (ring->push(frameFor(seq))) {
                pushed.store(++seq, std::memory_order_release);
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread clearer([&] {
        while (clearing.load() && Clock::now() < deadline) {
            const uint32_t before = pushed.load(std::memory_order_acquire);
            ring->clear();
            clearedBelow.store(before, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    struct Seen {
        std::vector<uint32_t> seqs;
        std::string error;
    };
    Seen seen[2];
    auto receive = [&](Seen& mine) {
        std::vector<RingFrame> batch(64);
        while (!done.load() && Clock::now() < deadline) {
            const uint32_t floor = clearedBelow.load(std::memory_order_acquire);
            const uint32_t n = ring->take(64, [&batch](uint32_t i, const RingFrame& f) { batch[i] = f; });
            for (uint32_t i = 0; i < n && mine.error.empty(); ++i) {
                const uint32_t seq = batch[i].word;
                if (!matches(batch[i], seq)) mine.error = "torn frame " + std::to_string(seq);
                if (seq < floor) mine.error = "frame " + std::to_string(seq) + " from before a clear";
                if (!mine.seqs.empty() && seq <= mine.seqs.back()) mine.error = "out of order at " + std::to_string(seq);
                mine.seqs.push_back(seq);
            }
            if (n == 0) std::this_thread::yield();
        }
    };
    std::thread second([&] { receive(seen[1]); });
    std::thread first([&] { receive(seen[0]); });

    // Clear for the first half of the frames, then let the rest through whole.
    while (pushed.load() < FRAMES / 2 && Clock::now() < deadline) std::this_thread::yield();
    clearing.store(false);
    clearer.join();
    const uint32_t lastClearedBelow = clearedBelow.load();
    producer.join();
    while (!ring->empty() && Clock::now() < deadline) std::this_thread::yield();
    done.store(true);
    first.join();
    second.join();
    ASSERT_LT(Clock::now(), deadline) << "timed out";

    for (const Seen& s : seen) EXPECT_EQ(s.error, "");
    std::vector<uint32_t> all = seen[0].seqs;
    all.insert(all.end(), seen[1].seqs.begin(), seen[1].seqs.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a frame reached both receivers";
    // The last clear took at most a ring's worth past its floor; every frame
    // after that arrived.
    const uint32_t wholeFrom = lastClearedBelow + CAPACITY;
    ASSERT_LT(wholeFrom, FRAMES);
    const auto firstWhole = std::lower_bound(all.begin(), all.end(), wholeFrom);
    EXPECT_EQ(static_cast<uint32_t>(all.end() - firstWhole), FRAMES - wholeFrom);
    EXPECT_EQ(ring->count(), 0u);
}

// A monitoring thread's count() while one thread pushes and another pops,
// never more than 8 frames apart: the figures it reads stay near the true
// fill (loading the write index before the read index gave values above
// 2000 on a nearly empty ring in a third of the samples). On a busy machine
// the three threads share few cores, so the run ends after 15 s with what
// passed by then.
TEST(FrameRingThreads, CountFromAThirdThreadStaysNearTheTrueFill) {
    constexpr uint32_t FRAMES = 200000;
    constexpr uint32_t LEAD = 8;
    auto ring = freshRing();
    std::atomic<uint32_t> popped{0};
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    std::thread producer([&] {
        for (uint32_t seq = 0; seq < FRAMES && Clock::now() < deadline;) {
            if (seq - popped.load() < LEAD && ring->push(frameFor(seq))) {
                ++seq;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread consumer([&] {
        RingFrame f;
        while (popped.load() < FRAMES && Clock::now() < deadline) {
            if (popFrame(*ring, f)) {
                popped.fetch_add(1);
            } else {
                std::this_thread::yield();
            }
        }
    });
    uint64_t samples = 0;
    uint64_t wild = 0;
    while (popped.load() < FRAMES && Clock::now() < deadline) {
        wild += ring->count() > 64;
        ++samples;
    }
    producer.join();
    consumer.join();
    ASSERT_GE(popped.load(), 1000u) << "too few frames passed for the samples to mean anything";
    ASSERT_GT(samples, 1000u);
    // A monitor preempted between its two loads may see more; never often.
    EXPECT_LT(wild * 1000, samples) << wild << " of " << samples << " samples above 64";
}

}  // namespace
