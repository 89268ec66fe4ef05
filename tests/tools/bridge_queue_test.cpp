// The bounded queue between a bridge's socket reader and its transmitter.
#include <gtest/gtest.h>

#include <thread>

#include "bridge/bridge_queue.h"

using namespace cli;

namespace {
// Pushes numbered frames through the bounded queue to check its order, its refusal when full and
// its behaviour on close, first in one thread and then between two. Each frame carries its number
// in four data bytes, low byte first, and numberOf reads it back. The identifier holds only the
// low 11 bits and would repeat after 2048 frames, so the tests go by the data.
Frame numbered(uint32_t n) {
    Frame f;
    f.id = n & 0x7FF;
    f.length = 4;
    for (int i = 0; i < 4; ++i) f.data[i] = static_cast<uint8_t>(n >> (8 * i));
    return f;
}
uint32_t numberOf(const Frame& f) {
    // The cast on the top byte keeps the shift by 24 unsigned; as a plain int, a byte of 0x80 or
    // more would reach the sign bit.
    return f.data[0] | f.data[1] << 8 | f.data[2] << 16 | static_cast<uint32_t>(f.data[3]) << 24;
}
}  // namespace

TEST(BridgeQueue, FullDropsTheNewFrameAndKeepsOrderAcrossTheWrap) {
    FrameQueue q(3);
    Frame out[8];
    uint32_t next = 0;
    // A round stores and removes four frames in three places, so the starting place moves on by
    // one each time: 0, 1, 2, 0.
    for (int round = 0; round < 4; ++round) {  // first_ goes round the ring
        EXPECT_TRUE(q.push(numbered(next)));
        EXPECT_TRUE(q.push(numbered(next + 1)));
        EXPECT_TRUE(q.push(numbered(next + 2)));
        EXPECT_FALSE(q.push(numbered(999))) << "full";
        ASSERT_EQ(q.pop(out, 2, 0), 2u);
        EXPECT_EQ(numberOf(out[0]), next);
        EXPECT_EQ(numberOf(out[1]), next + 1);
        EXPECT_TRUE(q.push(numbered(next + 3)));
        // Asking for more than is stored returns what there is. The refused 999 must not turn up
        // among these two.
        ASSERT_EQ(q.pop(out, 8, 0), 2u);
        EXPECT_EQ(numberOf(out[0]), next + 2);
        EXPECT_EQ(numberOf(out[1]), next + 3);
        next += 4;
    }
    EXPECT_EQ(q.pop(out, 8, 0), 0u);
    EXPECT_EQ(q.size(), 0u);
    // A capacity of zero is raised to one.
    EXPECT_EQ(FrameQueue(0).capacity(), 1u);
}

TEST(BridgeQueue, CloseWakesAWaitingPop) {
    FrameQueue q(4);
    // 99 is more than the pop could return, so a result that was never written would show.
    std::size_t got = 99;
    std::thread consumer([&] {
        Frame out[4];
        got = q.pop(out, 4, 60u * 1000000u);  // a hang here fails by the test's timeout
    });
    // This may run before or after the consumer starts to wait; the pop has to return 0 either
    // way. The join makes it sound to read the result afterwards.
    q.close();
    consumer.join();
    EXPECT_EQ(got, 0u);
}

// A reader that never waits and a transmitter that is slower: every frame
// is either delivered, in order, or refused at push.
TEST(BridgeQueue, ThreadsLoseNothingUncounted) {
    constexpr uint32_t FRAMES = 200000;
    FrameQueue q(64);
    // Written by the producer alone and read here only after the join, so it needs no lock.
    uint64_t refused = 0;
    std::thread producer([&] {
        for (uint32_t n = 0; n < FRAMES; ++n) {
            if (!q.push(numbered(n))) ++refused;
        }
        q.close();
    });
    uint64_t delivered = 0;
    int64_t last = -1;
    bool ordered = true;
    Frame out[16];
    for (;;) {
        const std::size_t n = q.pop(out, 16, 100000);
        // Zero can mean a timeout or a closed, empty queue. With the queue empty, the producer is
        // joined first and the loop goes round again, since frames may have arrived between the
        // pop and the join. Only an empty result after the join ends it. The join cannot deadlock,
        // because a push to a full queue is refused instead of waiting.
        if (n == 0) {
            if (q.size() == 0 && !producer.joinable()) break;
            if (q.size() == 0) {
                producer.join();
                continue;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const int64_t number = numberOf(out[i]);
            // Numbers must rise but may skip, as refused frames leave gaps. Starting from -1 lets
            // frame 0 pass.
            ordered = ordered && number > last;
            last = number;
        }
        delivered += n;
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(delivered + refused, FRAMES);
    EXPECT_GT(delivered, 0u);
}
