// Receiving through the exported functions: VCI_Receive's waits, its copy of
// each frame, the ring counts, time stamps, the worker's life across close
// and re-open, and a full ring.
#include <atomic>
#include <cstring>
#include <thread>

#include "api_support.h"
#include "device/device_table.h"

namespace {
using namespace api_test;
using Clock = std::chrono::steady_clock;

// Talks to device 0 only. With the default waitTime of 0 the call takes what the ring already
// holds and returns, so a test that expects a frame without a wait must have it stored first.
uint32_t receive(uint32_t channel, CanFrame* frames, uint32_t capacity, int32_t waitTime = 0) {
    return VCI_Receive(DEVICE_TYPE, 0, channel, frames, capacity, waitTime);
}

// Takes frames out of the ring, oldest first, so a second call gives the ones after them. It does
// not wait, and an empty ring gives an empty vector.
std::vector<uint32_t> receiveIds(uint32_t channel, uint32_t capacity) {
    std::vector<CanFrame> frames(capacity);
    const uint32_t n = receive(channel, frames.data(), capacity);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < n; ++i) ids.push_back(frames[i].id);
    return ids;
}

// Pass the count that receive returned: entries beyond it were not written, and a shorter vector
// makes a missing frame show up in the comparison.
std::vector<uint32_t> stampsOf(const CanFrame* frames, uint32_t n) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(frames[i].stamp);
    return out;
}

TEST(Receive, WaitTimeIsTwentiethsOfAMillisecond) {
    openOk(0);
    CanFrame f{};
    auto start = Clock::now();
    // 1000 twentieths are 50 ms. The lower bound gives away 1 ms for rounding, the upper one
    // leaves half a second for a busy machine.
    EXPECT_EQ(receive(0, &f, 1, 1000), 0u);
    const uint32_t waited = elapsedMs(start);
    EXPECT_GE(waited, 49u);
    EXPECT_LT(waited, 550u);
    // All of these are less than one whole millisecond either way, so none may sleep or count as
    // the endless wait that -20 asks for. The 40 ms bound only allows for scheduling.
    for (int32_t waitTime : {-19, -1, 0, 1, 19}) {
        start = Clock::now();
        EXPECT_EQ(receive(0, &f, 1, waitTime), 0u);
        EXPECT_LT(elapsedMs(start), 40u) << "waitTime " << waitTime;
    }
}

TEST(Receive, MinusTwentyWaitsUntilAFrameArrives) {
    openOk(0);
    const auto start = Clock::now();  // before the thread: its sleep may begin before this thread runs on
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const Bytes bytes = uplinkBytes({dataRecord(0x321, 1)});
        fakeQueueUplink(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    });
    CanFrame f{};
    // One frame is enough to end the wait, even with a capacity of 4. Queue no more than one in
    // this test, because f has room for a single frame.
    const uint32_t n = receive(0, &f, 4, -20);
    const uint32_t waited = elapsedMs(start);
    // Join before the first ASSERT: a failing one returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
    later.join();
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(f.id, 0x321u);
    // The frame is queued no sooner than 150 ms after start, so an earlier return means the wait
    // ended without it. 5 ms are left for clock differences.
    EXPECT_GE(waited, 145u);
    EXPECT_LT(waited, 1000u);
}

TEST(Receive, MinusTwentyGivesUpWhenTheLinkGoesDown) {
    openOk(0);
    const auto start = Clock::now();  // before the thread: its sleep may begin before this thread runs on
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        fakeFailReads(true);
    });
    CanFrame f{};
    const uint32_t n = receive(0, &f, 1, -20);
    const uint32_t waited = elapsedMs(start);
    later.join();
    EXPECT_EQ(n, 0u);
    EXPECT_GE(waited, 145u);
    EXPECT_LT(waited, 1000u);
    // The failed read takes the device down for later calls too, not just for the receiver that
    // was waiting.
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 0), 0u);
}

// A receiver waiting up to 1 s on channel 0 when, 60 ms in, something
// happens: it returns at once on what ends its wait, at its limit otherwise.
struct WakeCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. It runs on
    // the second thread while the receiver sleeps.
    void (*event)();
    uint32_t frames;     // VCI_Receive's result
    // minMs is inclusive, maxMs exclusive. Events that end the wait use 55 to 500 around the 60 ms
    // mark, the others 999 to 1500 around the 1 s limit.
    uint32_t minMs, maxMs;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }

class ReceiveWakes : public testing::TestWithParam<WakeCase> {};

// Takes the channel number used in the records, 1 or 2, which is one above the index VCI_Receive
// takes: queueFrame(1) reaches receive(0, ...).
void queueFrame(int channel) {
    const Bytes bytes = uplinkBytes({dataRecord(0x321, channel)});
    fakeQueueUplink(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST_P(ReceiveWakes, EndsTheWaitOnlyWhenItShould) {
    const WakeCase& c = GetParam();
    openOk(0);
    const auto start = Clock::now();  // before the thread: its sleep may begin before this thread runs on
    std::thread later([&c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        c.event();
    });
    CanFrame f{};
    // 20000 twentieths are 1000 ms. The two time bounds tell the outcomes apart: a return near 60
    // ms was caused by the event, one near 1000 ms by the limit, even where both give 0 frames.
    const uint32_t n = receive(0, &f, 4, 20000);
    const uint32_t waited = elapsedMs(start);
    later.join();
    EXPECT_EQ(n, c.frames);
    EXPECT_GE(waited, c.minMs);
    EXPECT_LT(waited, c.maxMs);
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters and digits. Reopen expects an early return with 0 frames: the old wait must
// not carry on into the reopened device.
INSTANTIATE_TEST_SUITE_P(
    Events, ReceiveWakes,
    testing::Values(
        WakeCase{"Frame", [] { queueFrame(1); }, 1, 55, 500},
        WakeCase{"FailedRead", [] { fakeFailReads(true); }, 0, 55, 500},
        WakeCase{"FailedWrite",
                 [] {
                     // The write goes to channel 1 while the receiver sleeps on channel 0, so this
                     // shows that a failed write ends waits on the device's other channel as well.
                     fakeFailWrite(1);
                     CanFrame frame{};
                     EXPECT_EQ(VCI_Transmit(DEVICE_TYPE, 0, 1, &frame, 1), 0u);
                 },
                 0, 55, 500},
        WakeCase{"CloseDevice", [] { VCI_CloseDevice(DEVICE_TYPE, 0); }, 0, 55, 500},
        WakeCase{"RemovalEvent", [] { fakeFireDeviceEvent(0, 0); }, 0, 55, 500},
        WakeCase{"Reopen", [] { reopenOk(0); }, 0, 55, 500},
        // A frame for the other channel does not end the wait: the limit does.
        WakeCase{"FrameOnOtherChannel", [] { queueFrame(2); }, 0, 999, 1500},
        WakeCase{"Limit", [] {}, 0, 999, 1500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Receive, SplitsByCapacityAndNeverWaitsOnceAFrameWasDelivered) {
    openOk(0);
    deliver(0, {dataRecord(1, 1), dataRecord(2, 1), dataRecord(3, 1), dataRecord(4, 1), dataRecord(5, 1)});
    EXPECT_EQ(receiveIds(0, 3), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 0), 2u);
    CanFrame frames[8]{};
    const auto start = Clock::now();
    // Two frames are waiting and eight are asked for: the call must hand over the two at once and
    // not use its 1 s limit to fill the rest.
    EXPECT_EQ(receive(0, frames, 8, 20000), 2u);
    EXPECT_LT(elapsedMs(start), 40u);
    EXPECT_EQ(frames[0].id, 4u);
    EXPECT_EQ(frames[1].id, 5u);
    EXPECT_EQ(receive(0, frames, 0, 20000), 0u);
}

TEST(Receive, WritesEveryFieldButSendModeAndSpare) {
    openOk(0);
    // In the fifth argument the low four bits are the length code and 0x10 marks a remote frame:
    // 0x1F is remote with code 15, which is received as length 8.
    deliver(0, {dataRecord(0x123, 1, 100, 0x08, {1, 2, 3, 4, 5, 6, 7, 8}),
                dataRecord(EXTENDED | 0x1ABCDEF0, 1, 200, 0x10, {0xA1, 0, 0, 0, 0, 0, 0, 0xA8}),
                dataRecord(0x7FF, 2, 300, 0x03, {9, 8, 7, 0, 0, 0, 0, 0}),
                // Length codes 9-15 mean 8 data bytes: never more than data holds.
                dataRecord(0x100, 1, 400, 0x09, {1, 1, 1, 1, 1, 1, 1, 1}),
                dataRecord(0x101, 1, 500, 0x1F, {2, 2, 2, 2, 2, 2, 2, 2})});
    // Rows must keep the delivery order within each channel, since the loop receives one frame per
    // row. All eight data bytes are expected even where the length is 0 or 3.
    struct Expected {
        uint32_t channel, id, stamp;
        uint8_t remote, extended, length;
        std::array<uint8_t, 8> data;
    } expected[] = {
        {0, 0x123, 100, 0, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0, 0x1ABCDEF0, 200, 1, 1, 0, {0xA1, 0, 0, 0, 0, 0, 0, 0xA8}},
        {1, 0x7FF, 300, 0, 0, 3, {9, 8, 7, 0, 0, 0, 0, 0}},
        {0, 0x100, 400, 0, 0, 8, {1, 1, 1, 1, 1, 1, 1, 1}},
        {0, 0x101, 500, 1, 0, 8, {2, 2, 2, 2, 2, 2, 2, 2}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << e.id);
        CanFrame got;
        // Both structures start as 0xAA, so the memcmp also catches a write to a field that must
        // stay untouched. With a zero fill, a stray zero written there would go unnoticed.
        std::memset(&got, 0xAA, sizeof got);
        ASSERT_EQ(receive(e.channel, &got, 1), 1u);
        CanFrame want;
        std::memset(&want, 0xAA, sizeof want);
        want.id = e.id;
        want.stamp = e.stamp;
        want.stampValid = 1;
        want.remote = e.remote;
        want.extended = e.extended;
        want.length = e.length;
        std::memcpy(want.data, e.data.data(), 8);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        EXPECT_EQ(got.sendMode, 0xAA);
        EXPECT_EQ(got.spare[2], 0xAA);
    }
}

TEST(Receive, BadChannelIsRecordedOnlyOnAReadySlot) {
    CanFrame f{};
    EXPECT_EQ(VCI_Receive(DEVICE_TYPE, 1, 9, &f, 1, 0), 0u);
    EXPECT_EQ(dualcan::deviceSlot(1)->channels[0].errorInfo.code.load(), 0u);
    openOk(1);
    EXPECT_EQ(VCI_Receive(DEVICE_TYPE, 1, 9, &f, 1, 0), 0u);
    // Channel 9 has no state of its own, so the error is recorded on channel 0. The same call
    // before the open left that code at 0.
    EXPECT_EQ(dualcan::deviceSlot(1)->channels[0].errorInfo.code.load(), ERR_BAD_CHANNEL);
    EXPECT_EQ(dualcan::deviceSlot(1)->channels[1].errorInfo.code.load(), 0u);
}

TEST(Receive, FramesLeftAtCloseStayReadable) {
    openOk(0);
    deliver(0, {dataRecord(7, 1), dataRecord(8, 2), dataRecord(9, 1)});
    // Closing must not empty the rings: the counts and both reads below still find every frame, in
    // order for each channel.
    ASSERT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 0), 2u);
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 1), 1u);
    EXPECT_EQ(receiveIds(0, 4), (std::vector<uint32_t>{7, 9}));
    EXPECT_EQ(receiveIds(1, 4), std::vector<uint32_t>{8});
    // An empty ring on a closed link: no wait.
    CanFrame f{};
    const auto start = Clock::now();
    EXPECT_EQ(receive(0, &f, 1, 20000), 0u);
    EXPECT_LT(elapsedMs(start), 40u);
}

TEST(GetReceiveNum, CountsPerChannelAndAnyOtherIndexMeansChannelZero) {
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 0), 0u);
    openOk(0);
    deliver(0, {dataRecord(1, 1), dataRecord(2, 1), dataRecord(3, 2)});
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 0), 2u);
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 1), 1u);
    // Index 9 is answered with channel 0's count and, as the next check shows, records no error,
    // whereas VCI_Receive refuses the same index and records one.
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 9), 2u);
    EXPECT_EQ(dualcan::deviceSlot(0)->channels[0].errorInfo.code.load(), 0u);
}

TEST(ClearBuffer, EmptiesBothChannelsWhateverTheIndexAlsoWhenClosed) {
    openOk(0);
    deliver(0, {dataRecord(1, 1), dataRecord(2, 2)});
    // Index 7 names no channel, yet the call succeeds and both rings end up empty.
    EXPECT_EQ(VCI_ClearBuffer(DEVICE_TYPE, 0, 7), 1u);
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 0), 0u);
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 1), 0u);
    // Frames after the clear arrive as usual, without the old ones.
    deliver(0, {dataRecord(3, 1), dataRecord(4, 2)});
    EXPECT_EQ(receiveIds(0, 4), std::vector<uint32_t>{3});
    deliver(0, {dataRecord(5, 1)});
    ASSERT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
    EXPECT_EQ(VCI_ClearBuffer(DEVICE_TYPE, 0, 0), 1u);
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 0), 0u);
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 1), 0u);
}

TEST(ClearBuffer, RacingTheWorkerNeverBringsBackOldFrames) {
    openOk(0);
    constexpr uint32_t READS = 64;
    constexpr uint32_t PER_READ = 64;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (uint32_t read = 0; read < READS; ++read) {
            Bytes bytes;
            for (uint32_t i = read * PER_READ; i < (read + 1) * PER_READ; ++i) {
                const Record r = dataRecord(EXTENDED | i, 1);
                bytes.insert(bytes.end(), r.begin(), r.end());
            }
            fakeQueueUplink(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        fakeWaitDrained(0, 2000);
        done = true;
    });
    // Clearing while frames are pushed: whatever is received afterwards is
    // newer than anything received or cleared before.
    uint32_t last = 0;
    uint32_t received = 0;
    CanFrame frames[16];
    // Every other round skips the clear, so that some frames get through
    // however the pushes fall on a slow machine; what waits at the end came
    // after the last clear (all of it, when this thread got no turn at all
    // while the frames arrived), and the worker may still be storing the last
    // read: the final rounds wait up to 100 ms for a frame.
    for (uint32_t round = 0;; ++round) {
        const bool lastRound = done;
        const uint32_t waiting = VCI_GetReceiveNum(DEVICE_TYPE, 0, 0);
        ASSERT_LE(waiting, 2047u);
        const uint32_t n = lastRound ? receive(0, frames, 16, 2000) : waiting == 0 ? 0 : receive(0, frames, 4);
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_TRUE(received == 0 || frames[i].id > last) << frames[i].id << " after " << last;
            last = frames[i].id;
            ++received;
        }
        if (lastRound && n == 0) break;
        if (!lastRound && round % 2 == 0) VCI_ClearBuffer(DEVICE_TYPE, 0, 0);
    }
    producer.join();
    // A read after the last clear arrives whole and newer than all before it,
    // even in a run where this thread got no turn between a look and a clear.
    Bytes bytes;
    for (uint32_t i = READS * PER_READ; i < READS * PER_READ + 8; ++i) {
        const Record r = dataRecord(EXTENDED | i, 1);
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    deliver(0, bytes);
    const uint32_t n = receive(0, frames, 16, 2000);
    ASSERT_EQ(n, 8u);
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_TRUE(received == 0 || frames[i].id > last) << frames[i].id << " after " << last;
        last = frames[i].id;
        ++received;
    }
    EXPECT_EQ(last, READS * PER_READ + 7);
}

TEST(Receive, FullRingDropsTheNewestAndKeepsTheWaitingFramesInOrder) {
    openOk(0);
    for (uint32_t read = 0; read < 8; ++read) {
        Bytes bytes;
        // 8 reads of 256 make 2048 frames, one more than the 2047 the ring holds, so exactly the
        // last one, identifier 2047, must be dropped.
        for (uint32_t i = read * 256; i < (read + 1) * 256; ++i) {
            // Identifier, stamp and data all derive from i, so a frame mixed from two others is
            // noticed. For i = 300 the data starts 0x2C, 0x01 and ends with 0xD3.
            const Record r = dataRecord(i, 2, i, 8, {uint8_t(i), uint8_t(i >> 8), 0xC0, 0, 0, 0, 0, uint8_t(~i)});
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        fakeQueueUplink(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // Nothing may be received before all reads are taken: each frame removed early would free a
    // place and the ring would not overflow.
    ASSERT_TRUE(fakeWaitDrained(0, 5000));
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 1), 2047u);
    EXPECT_EQ(dualcan::deviceSlot(0)->channels[1].droppedFrames.load(), 1u);
    std::vector<CanFrame> frames(2048);
    ASSERT_EQ(receive(1, frames.data(), 2048), 2047u);
    for (uint32_t i = 0; i < 2047; ++i) {
        const CanFrame& f = frames[i];
        const bool intact = f.id == i && f.stamp == i && f.data[0] == uint8_t(i) && f.data[1] == uint8_t(i >> 8) &&
                            f.data[2] == 0xC0 && f.data[7] == uint8_t(~i);
        ASSERT_TRUE(intact) << "frame " << i << " has id " << f.id;
    }
    // Once emptied, the ring must accept frames again after having been full.
    deliver(0, {dataRecord(0x555, 2)});
    EXPECT_EQ(receiveIds(1, 4), std::vector<uint32_t>{0x555});
}

// Reads the worker makes in ms milliseconds, once an in-flight read ended.
uint64_t readsWithin(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t before = fakeReadCount(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return fakeReadCount(0) - before;
}

TEST(Worker, SleepsWhileClosedAndResumesOnReopenAsOneThread) {
    const struct {
        const char* name;
        // ASSERT_EQ needs a function that returns void, and a failure leaves only the lambda, not
        // the test.
        void (*close)();
    } closers[] = {
        {"CloseDevice", [] { ASSERT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u); }},
        {"RemovalEvent", [] { fakeFireDeviceEvent(0, 0); }},
    };
    const size_t before = threadCount();
    openOk(0);
    const size_t running = threadCount();
    // This needs the open to start a thread, so device 0's worker must not be running yet when
    // before is taken.
    EXPECT_GT(running, before);
    EXPECT_GT(readsWithin(30), 5u);  // open: polling every 1 ms
    // No SCOPED_TRACE here: on Windows it starts a thread of GoogleTest's own.
    for (const auto& c : closers) {
        c.close();
        EXPECT_EQ(readsWithin(50), 0u) << c.name;
        reopenOk(0);
        // The same count as after the first open: a reopen must neither add a second worker nor
        // lose the first.
        EXPECT_EQ(threadCount(), running) << c.name;
        EXPECT_GT(readsWithin(30), 5u) << c.name;
        deliver(0, {dataRecord(0x42, 1)});
        EXPECT_EQ(receiveIds(0, 4), std::vector<uint32_t>{0x42}) << c.name;
    }
}

// Stamps of frames read after a time base of 2,345,678 us, by identity byte 6.
struct SchemeCase {
    const char* name;
    uint8_t scheme;
    uint32_t hours;
    // Together with hours this forms the time base: hours * 3,600,000,000 + micros, in
    // microseconds.
    uint32_t micros;
    std::vector<uint32_t> stamps;
};

void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }

class StampScheme : public testing::TestWithParam<SchemeCase> {};

TEST_P(StampScheme, StampsFollowIdentityByteSix) {
    const SchemeCase& c = GetParam();
    uint8_t identity[16] = {'T', 'Y', 'P', 'E', '1', 0, c.scheme, 2, '1', '2', '3', '4', '5', '6', '7', '8'};
    // Must come before the open so that the device already identifies with this scheme when the
    // records are read.
    fakeSetIdentity(0, identity);
    openOk(0);
    // A device message between the data frames: scheme "6" does not advance on it.
    deliver(0, {messageRecord(MSG_TIME_BASE, 1, u32Pair(c.hours, c.micros)), dataRecord(1, 1, 12),
                messageRecord(MSG_DETAIL_A, 1, {}), dataRecord(2, 1, 20)});
    CanFrame frames[4]{};
    const uint32_t n = receive(0, frames, 4);
    EXPECT_EQ(stampsOf(frames, n), c.stamps);
}

// The data records carry 12 and 20. With base 2345678, '5' adds each to the base: 2345690 and
// 2345698. '6' adds them up: 2345690, then 2345710. Any other byte here keeps only the base's
// whole seconds: 2000000 + 12 and 2000000 + 20.
INSTANTIATE_TEST_SUITE_P(
    Schemes, StampScheme,
    testing::Values(SchemeCase{"OffsetFromClock", '5', 0, 2345678, {2345690, 2345698}},
                    SchemeCase{"Accumulating", '6', 0, 2345678, {2345690, 2345710}},
                    SchemeCase{"WholeSecondsPlusField", 'X', 0, 2345678, {2000012, 2000020}},
                    SchemeCase{"NoIdentityByte", 0, 0, 2345678, {2000012, 2000020}},
                    // 7,200,000,017 us: applications see the low 32 bits.
                    SchemeCase{"LowThirtyTwoBits", '5', 2, 5, {2905032721u, 2905032729u}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StampScheme, NewSchemeTakesEffectFromTheNextRead) {
    openOk(0);  // the fake identifies with scheme "5"
    uint8_t identityLow[8] = {'T', 'Y', 'P', 'E', '1', 0, '6', 2};
    std::array<uint8_t, 8> low{};
    std::memcpy(low.data(), identityLow, 8);
    // The new identity stands before both data records, yet they still get the old scheme because
    // they share its read: 1000 + 10 and 1000 + 20.
    deliver(0, {messageRecord(MSG_TIME_BASE, 1, u32Pair(0, 1000)), messageRecord(MSG_IDENTITY_LOW, 1, low),
                dataRecord(1, 1, 10), dataRecord(2, 1, 20)});
    // Now scheme '6' adds up, starting from the time base and not from the last stamp: 1000 + 10 =
    // 1010, then 1010 + 20 = 1030.
    deliver(0, {dataRecord(3, 1, 10), dataRecord(4, 1, 20)});
    CanFrame frames[4]{};
    const uint32_t n = receive(0, frames, 4);
    EXPECT_EQ(stampsOf(frames, n), (std::vector<uint32_t>{1010, 1020, 1010, 1030}));
}

}  // namespace
