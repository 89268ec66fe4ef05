// The library driving the simulated adapters, through its VCI_ functions.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "dualcan.h"
#include "sim_test_support.h"

namespace simtest {
namespace {

constexpr uint32_t DEVICE_TYPE = 4;

// With the same low byte 0x1C, the rates used in this file are 500 kbit/s divided by timingHigh +
// 1: 0x00 gives 500, 0x01 gives 250 and 0x03 gives 125. The fields not set here stay zero.
InitConfig configFor(uint8_t timingHigh, uint8_t timingLow) {
    InitConfig c{};
    c.acceptMask = 0xFFFFFFFFu;
    c.timingHigh = timingHigh;
    c.timingLow = timingLow;
    return c;
}

class LibraryTest : public SimBusTest {
protected:
    // The devices close before the base fixture tears down. The results are ignored because a test
    // may have opened only one of the two.
    void TearDown() override {
        VCI_CloseDevice(DEVICE_TYPE, 0);
        VCI_CloseDevice(DEVICE_TYPE, 1);
        SimBusTest::TearDown();
    }

    // A failed ASSERT leaves only this helper: the failure is recorded, but the test body goes on.
    static void openBoth() {
        ASSERT_EQ(1u, VCI_OpenDevice(DEVICE_TYPE, 0, 0));
        ASSERT_EQ(1u, VCI_OpenDevice(DEVICE_TYPE, 1, 0));
    }

    // A channel is configured before it is started, and the device must already be open.
    static void start(uint32_t device, uint32_t channel, uint8_t timingHigh, uint8_t timingLow) {
        const InitConfig c = configFor(timingHigh, timingLow);
        ASSERT_EQ(1u, VCI_InitCAN(DEVICE_TYPE, device, channel, &c));
        ASSERT_EQ(1u, VCI_StartCAN(DEVICE_TYPE, device, channel));
    }

    // Gathers frames until there are at least `want` or `ms` has passed. One call can bring up to
    // 256, so the result may be longer than `want`; on a timeout it is shorter, and the caller has
    // to check. The clock is read only between calls, so the last one may run past the deadline.
    static std::vector<CanFrame> receive(uint32_t device, uint32_t channel, uint32_t want, int ms) {
        std::vector<CanFrame> got;
        CanFrame buffer[256];
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want && Clock::now() < end) {
            const uint32_t n = VCI_Receive(DEVICE_TYPE, device, channel, buffer, 256, 20 * 10);
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
};

// The length field comes from the size of `data`, which must fit into the frame's data array;
// callers pass at most eight bytes.
CanFrame frame(uint32_t id, bool extended, bool remote, std::vector<uint8_t> data) {
    CanFrame f{};
    f.id = id;
    f.extended = extended ? 1 : 0;
    f.remote = remote ? 1 : 0;
    f.length = static_cast<uint8_t>(data.size());
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!data.empty()) std::memcpy(f.data, data.data(), data.size());
    return f;
}

TEST_F(LibraryTest, FrameSentOnOneAdapterArrivesOnTheOtherWithIncreasingStamps) {
    openBoth();
    start(0, 0, 0x00, 0x1C);  // 500 kbit/s
    start(1, 0, 0x00, 0x1C);
    // One frame of each kind: standard, extended, and a remote frame without data.
    const CanFrame sent[] = {frame(0x123, false, false, {1, 2, 3}),
                             frame(0x1ABCDE01, true, false, {9, 8, 7, 6, 5, 4, 3, 2}),
                             frame(0x7F0, false, true, {})};
    ASSERT_EQ(3u, VCI_Transmit(DEVICE_TYPE, 0, 0, sent, 3));
    const auto got = receive(1, 0, 3, 2000);
    ASSERT_EQ(3u, got.size());
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(sent[k].id, got[k].id);
        EXPECT_EQ(sent[k].extended, got[k].extended);
        EXPECT_EQ(sent[k].remote, got[k].remote);
        EXPECT_EQ(sent[k].length, got[k].length);
        // Only the bytes sent are compared, so for the remote frame this compares none.
        EXPECT_EQ(0, std::memcmp(sent[k].data, got[k].data, sent[k].length));
        if (k > 0) {
            // Equal stamps pass; only a step backwards fails.
            EXPECT_GE(got[k].stamp, got[k - 1].stamp);
        }
    }
    EXPECT_EQ(0u, VCI_GetReceiveNum(DEVICE_TYPE, 0, 0)) << "the sender does not hear itself";

    BoardInfo a{}, b{};
    ASSERT_EQ(1u, VCI_ReadBoardInfo(DEVICE_TYPE, 0, &a));
    ASSERT_EQ(1u, VCI_ReadBoardInfo(DEVICE_TYPE, 1, &b));
    EXPECT_EQ(2, a.channelCount);
    EXPECT_NE(0, std::memcmp(a.serialText, b.serialText, sizeof(a.serialText)));
}

// DUALCAN_SIM_CLOCK_PPM: the receiving adapter's stamps count that much
// fast or slow against the host's time between two frames.
TEST_F(LibraryTest, TheClockKnobDriftsTheStamps) {
    for (const int ppm : {100000, -100000, 0}) {
        SCOPED_TRACE(ppm);
        setenv("DUALCAN_SIM_CLOCK_PPM", std::to_string(ppm).c_str(), 1);
        openBoth();
        start(0, 0, 0x00, 0x1C);
        start(1, 0, 0x00, 0x1C);
        const CanFrame f = frame(0x123, false, false, {1});
        const auto first = Clock::now();
        ASSERT_EQ(1u, VCI_Transmit(DEVICE_TYPE, 0, 0, &f, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto second = Clock::now();
        ASSERT_EQ(1u, VCI_Transmit(DEVICE_TYPE, 0, 0, &f, 1));
        const auto got = receive(1, 0, 2, 2000);
        VCI_CloseDevice(DEVICE_TYPE, 0);
        VCI_CloseDevice(DEVICE_TYPE, 1);
        unsetenv("DUALCAN_SIM_CLOCK_PPM");
        ASSERT_EQ(2u, got.size());
        const double hostUs = std::chrono::duration<double, std::micro>(second - first).count();
        const double ratio = double(got[1].stamp - got[0].stamp) / hostUs;
        // A busy machine may delay a transmit by some milliseconds of 300.
        EXPECT_NEAR(ratio, 1.0 + ppm / 1e6, 0.02);
    }
}

TEST_F(LibraryTest, ChannelAtAnotherBitRateSeesNothing) {
    openBoth();
    start(0, 0, 0x00, 0x1C);  // 500 kbit/s
    start(1, 0, 0x01, 0x1C);  // 250 kbit/s
    start(1, 1, 0x00, 0x1C);  // 500 kbit/s: shows the frames did go out
    const CanFrame f = frame(0x55, false, false, {0x55});
    ASSERT_EQ(1u, VCI_Transmit(DEVICE_TYPE, 0, 0, &f, 1));
    // This wait comes first: once channel 1 has the frame, it has been on the bus, so the silence
    // of channel 0 afterwards means something.
    EXPECT_EQ(1u, receive(1, 1, 1, 2000).size());
    EXPECT_TRUE(receive(1, 0, 1, 300).empty());
}

TEST_F(LibraryTest, AFrameAtAnotherBitRateIsABusErrorToItsReceiverAndGoesUnacknowledged) {
    openBoth();
    start(0, 0, 0x00, 0x1C);  // 500 kbit/s, alone at that rate
    start(1, 0, 0x01, 0x1C);  // 250 kbit/s
    std::vector<CanFrame> three(3, frame(0x55, false, false, {0x55}));
    ASSERT_EQ(3u, VCI_Transmit(DEVICE_TYPE, 0, 0, three.data(), 3));
    // Each status report (every 250 ms) says whether a bus error happened
    // since the one before.
    ErrorInfo sender{}, receiver{};
    uint32_t senderSeen = 0, receiverSeen = 0;
    const auto end = Clock::now() + std::chrono::seconds(2);
    // Polling every 20 ms reads each report several times and misses none. The flags are gathered
    // with OR because a later report may no longer show them, while the counters are taken from
    // the latest reading. The loop ends once both sides have shown 0x10 and the counters have
    // reached 3 * 8 = 24 and 3 * 1 = 3, or after two seconds.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(1u, VCI_ReadErrInfo(DEVICE_TYPE, 0, 0, &sender));
        ASSERT_EQ(1u, VCI_ReadErrInfo(DEVICE_TYPE, 1, 0, &receiver));
        senderSeen |= sender.code;
        receiverSeen |= receiver.code;
    } while (((senderSeen & receiverSeen & 0x10) == 0 || sender.detail[2] < 24 || receiver.detail[1] < 3) &&
             Clock::now() < end);
    EXPECT_TRUE(receiverSeen & 0x10) << "the receiver saw a bus error";
    EXPECT_EQ(3, receiver.detail[1]) << "and counted one receive error per frame";
    EXPECT_TRUE(senderSeen & 0x10) << "the sender saw a bus error";
    EXPECT_EQ(24, sender.detail[2]) << "8 transmit errors per unacknowledged frame";
    EXPECT_TRUE(receive(1, 0, 1, 100).empty());
}

TEST_F(LibraryTest, LoneSenderEndsErrorPassive) {
    openBoth();
    start(0, 0, 0x00, 0x14);  // 1 Mbit/s, no one else at that rate
    // At 8 errors per unacknowledged frame, 16 frames bring the counter to 128. The other four
    // must not raise it further, to 160.
    std::vector<CanFrame> burst(20, frame(0x42, false, false, {}));
    ASSERT_EQ(20u, VCI_Transmit(DEVICE_TYPE, 0, 0, burst.data(), 20));
    ErrorInfo info{};
    const auto end = Clock::now() + std::chrono::seconds(2);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(1u, VCI_ReadErrInfo(DEVICE_TYPE, 0, 0, &info));
    } while ((info.code & 0x01) == 0 && Clock::now() < end);
    EXPECT_TRUE(info.code & 0x01) << "error passive";
    EXPECT_TRUE(info.code & 0x02) << "warning";
    EXPECT_FALSE(info.code & 0x80) << "overrun";
    EXPECT_EQ(128, info.detail[2]) << "transmit error counter";
    // The status word's flags name the same states: 0x20 passive, 0x40 warning.
    uint8_t word[2] = {};
    ASSERT_EQ(1u, VCI_GetReference(DEVICE_TYPE, 0, 0, 11, word));
    // The mask 0xE8 also covers 0x80 and 0x08, which must be clear; the remaining bits are not
    // looked at.
    EXPECT_EQ(0x60, word[0] & 0xE8);
}

struct RateCase {
    const char* name;
    uint8_t timingHigh, timingLow;
    uint32_t capacity;  // frames per second
    // A multiple of 15, the batch size of the sending loop, so that exactly this many are sent.
    uint32_t frames;
};

// googletest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class PacingTest : public LibraryTest, public testing::WithParamInterface<RateCase> {};

TEST_P(PacingTest, TransmitIsPacedByTheBitRateAndEveryFrameArrives) {
    const RateCase& rate = GetParam();
    openBoth();
    start(0, 0, rate.timingHigh, rate.timingLow);
    start(1, 0, rate.timingHigh, rate.timingLow);
    std::atomic<size_t> received{0};
    // Receives while the main thread sends, so frames are taken out during the run instead of
    // piling up.
    std::thread receiver([&] { received = receive(1, 0, rate.frames, 20000).size(); });
    std::vector<CanFrame> frames(15, frame(0x100, false, false, {1, 2, 3, 4, 5, 6, 7, 8}));
    const auto startTime = Clock::now();
    for (uint32_t sent = 0; sent < rate.frames; sent += 15) {
        ASSERT_EQ(15u, VCI_Transmit(DEVICE_TYPE, 0, 0, frames.data(), 15));
    }
    // Taken before the join, so that only the transmit calls are timed and not the receiver's
    // wait.
    const double seconds = std::chrono::duration<double>(Clock::now() - startTime).count();
    receiver.join();
    const double perSecond = rate.frames / seconds;
    RecordProperty("frames_per_second", std::to_string(static_cast<int>(perSecond)));
    std::printf("%s: %u frames in %.3f s = %.0f frames/s (capacity %u)\n", rate.name, rate.frames, seconds,
                perSecond, rate.capacity);
    // For Rate125k the bounds are 200 and 1100 frames/s, for Rate1M 1600 and 8800.
    EXPECT_LT(perSecond, rate.capacity * 1.1);
    EXPECT_GT(perSecond, rate.capacity * 0.2) << "far below the bus rate";
    EXPECT_EQ(rate.frames, received.load());
}

// The last argument makes the case name part of the test name, so it may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rates, PacingTest,
                         testing::Values(RateCase{"Rate125k", 0x03, 0x1C, 1000, 600},
                                         RateCase{"Rate1M", 0x00, 0x14, 8000, 6000}),
                         [](const testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST_F(LibraryTest, RemovalClosesTheDevicesAndTheyOpenAgain) {
    openBoth();
    start(0, 0, 0x00, 0x1C);
    dualcanSimRemove(0);
    const CanFrame f = frame(0x1, false, false, {});
    EXPECT_EQ(0u, VCI_Transmit(DEVICE_TYPE, 0, 0, &f, 1));
    ErrorInfo info{};
    // The call still succeeds on the closed device, and the error code carries the state.
    ASSERT_EQ(1u, VCI_ReadErrInfo(DEVICE_TYPE, 0, 0, &info));
    EXPECT_TRUE(info.code & ERR_NOT_OPEN);
    EXPECT_EQ(1u, VCI_OpenDevice(DEVICE_TYPE, 0, 0));
    // The channel is configured and started afresh after the reopening, before anything is sent.
    start(0, 0, 0x00, 0x1C);
    EXPECT_EQ(1u, VCI_Transmit(DEVICE_TYPE, 0, 0, &f, 1));
}

TEST_F(LibraryTest, SimulatedEcusTalkAt500kWithNothingElseRunning) {
    // Set before the open, so that it is in place when the simulator starts up.
    setenv("DUALCAN_SIM_ECUS", "1", 1);
    ASSERT_EQ(1u, VCI_OpenDevice(DEVICE_TYPE, 0, 0));
    start(0, 0, 0x00, 0x1C);
    const auto got = receive(0, 0, 60, 3000);
    ASSERT_GE(got.size(), 60u);
    std::map<uint32_t, std::vector<CanFrame>> byId;
    for (const CanFrame& f : got) byId[f.id].push_back(f);
    // operator[] makes an empty list for an id that never came, so a missing id fails here, before
    // the two frames are indexed below.
    ASSERT_GE(byId[0x0C8].size(), 2u);
    EXPECT_NE(0, std::memcmp(byId[0x0C8][0].data, byId[0x0C8][1].data, 8));
    EXPECT_FALSE(byId[0x1F4].empty());
}

}  // namespace
}  // namespace simtest
