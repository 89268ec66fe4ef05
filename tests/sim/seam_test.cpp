// The simulated adapter through the eleven host-library functions, as bytes:
// the packets a driver writes and the records it reads back.
#include <atomic>
#include <cstring>

#include "sim_test_support.h"

namespace simtest {
namespace {

// Tests drive the simulated adapters from both ends: they open adapters 0 and 1, start channels
// with a mode command followed by a timing command, write packets as bytes and decode what comes
// back through an Uplink. Packets name a channel 0 or 1, while decoded records call the same
// channels 1 and 2. The fixture sets the bus name in the environment before the test body opens
// anything, and closes both adapters afterwards. An Uplink keeps the last time base it has read,
// so tests that compare stamps read an adapter through one object throughout.
class SeamTest : public SimBusTest {};

// A missing record is a non-fatal failure: the caller gets a zeroed Record and carries on, so the
// checks that follow it compare against zeros.
Record firstWith(const std::vector<Record>& records, uint32_t word) {
    for (const Record& r : records) {
        if (r.word == word) return r;
    }
    ADD_FAILURE() << "no record with word 0x" << std::hex << word;
    return Record{};
}

std::vector<Record> identify(uint32_t index, Uplink& up) {
    // DUALCAN_CMD_IDENTIFY exactly as the driver writes it.
    EXPECT_EQ(1, writeBytes(index, {0x81, 0x86, 0x00, 0x00, 0x40, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}));
    return up.readFor(1000, [](const Record& r) { return r.word == DUALCAN_MSG_STATE; }, 1);
}

TEST_F(SeamTest, IdentifyAnswersWithIdentityAndReadyState) {
    ASSERT_TRUE(openWithUpload(0));
    ASSERT_TRUE(openWithUpload(1));
    Uplink upA(0), upB(1);
    const std::vector<Record> a = identify(0, upA);
    const std::vector<Record> b = identify(1, upB);
    ASSERT_GE(a.size(), 4u);
    // A time base comes first so that the driver can stamp what follows.
    EXPECT_EQ(DUALCAN_MSG_TIME_BASE, a[0].word);
    const Record low = firstWith(a, DUALCAN_MSG_IDENTITY_LOW);
    EXPECT_EQ('5', low.data[DUALCAN_MSG_IDENTITY_SCHEME]);
    EXPECT_EQ(2, low.data[7]);
    EXPECT_EQ(0x03, firstWith(a, DUALCAN_MSG_STATE).data[1]);
    for (const Record& r : a) EXPECT_EQ(1, r.channel) << std::hex << r.word;
    const Record highA = firstWith(a, DUALCAN_MSG_IDENTITY_HIGH);
    const Record highB = firstWith(b, DUALCAN_MSG_IDENTITY_HIGH);
    EXPECT_NE(0, std::memcmp(highA.data, highB.data, 8)) << "each adapter has its own serial";
}

TEST_F(SeamTest, FrameReachesEveryOtherStartedChannelAtItsRateButNotItsSender) {
    ASSERT_TRUE(openWithUpload(0));
    ASSERT_TRUE(openWithUpload(1));
    startChannel(0, 0, TIMING_500K);
    startChannel(0, 1, TIMING_250K);
    startChannel(1, 0, TIMING_500K);
    startChannel(1, 1, registerTiming(0x00, 0x1C));  // 500 kbit/s in register form
    const std::vector<TxFrame> sent = {
        {0x123, 3, {0xDE, 0xAD, 0x42}},
        {DUALCAN_ID_EXTENDED | 0x1ABCDEF0u, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0x7FF, DUALCAN_INFO_REMOTE | 2, {}},
    };
    ASSERT_EQ(1, writeBytes(0, framePacket(0, sent)));

    Uplink receiver(1);
    const auto got = dataOnly(receiver.readFor(1000, isData, 6));
    ASSERT_EQ(6u, got.size());
    for (int channel = 1; channel <= 2; ++channel) {
        std::vector<Record> on;
        for (const Record& r : got) {
            if (r.channel == channel) on.push_back(r);
        }
        ASSERT_EQ(sent.size(), on.size()) << "channel " << channel;
        for (size_t k = 0; k < sent.size(); ++k) {
            EXPECT_EQ(sent[k].word, on[k].word);
            EXPECT_EQ(sent[k].info, on[k].info);
            for (size_t i = 0; i < sent[k].data.size(); ++i) EXPECT_EQ(sent[k].data[i], on[k].data[i]);
        }
    }
    Uplink sender(0);
    EXPECT_TRUE(dataOnly(sender.readFor(200)).empty()) << "the sender and a channel at 250k see nothing";
}

// The commands go in this order to channel 0 of adapter 1, while adapter 0 sends at 500 kbit/s.
// The receives field says whether a frame sent afterwards arrives.
struct StartCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> commands;  // code, first payload word
    bool receives;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StartCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ChannelStartTest : public SeamTest, public testing::WithParamInterface<StartCase> {};

TEST_P(ChannelStartTest, ChannelSeesTrafficOnlyWhenStartedAtTheSendersRate) {
    ASSERT_TRUE(openWithUpload(0));
    ASSERT_TRUE(openWithUpload(1));
    startChannel(0, 0, TIMING_500K);
    for (const auto& [code, value] : GetParam().commands) {
        ASSERT_EQ(1, writeBytes(1, commandPacket(0, code, value, code == DUALCAN_CMD_SET_MODE ? 0x21 : 0)));
    }
    ASSERT_EQ(1, writeBytes(0, framePacket(0, {{0x456, 1, {0x99}}})));
    Uplink receiver(1);
    const auto got = dataOnly(receiver.readFor(GetParam().receives ? 1000 : 200, isData, 1));
    EXPECT_EQ(GetParam().receives ? 1u : 0u, got.size());
}

const uint32_t MODE = DUALCAN_CMD_SET_MODE;
const uint32_t TIMING = DUALCAN_CMD_SET_TIMING;
INSTANTIATE_TEST_SUITE_P(
    Commands, ChannelStartTest,
    testing::Values(
        StartCase{"ModeThenTiming", {{MODE, 0}, {TIMING, TIMING_500K}}, true},
        StartCase{"TimingAlone", {{TIMING, TIMING_500K}}, false},
        StartCase{"ModeAlone", {{MODE, 0}}, false},
        StartCase{"ThenReset", {{MODE, 0}, {TIMING, TIMING_500K}, {DUALCAN_CMD_CHANNEL_RESET, 0}}, false},
        StartCase{"ThenInit", {{MODE, 0}, {TIMING, TIMING_500K}, {DUALCAN_CMD_CHANNEL_INIT, 0}}, false},
        StartCase{"ThenClose", {{MODE, 0}, {TIMING, TIMING_500K}, {DUALCAN_CMD_CLOSE, 0}}, false},
        StartCase{"ResetThenRestart",
                  {{MODE, 0}, {TIMING, TIMING_500K}, {DUALCAN_CMD_CHANNEL_RESET, 0}, {MODE, 0}, {TIMING, TIMING_500K}},
                  true},
        StartCase{"RegisterForm500k", {{MODE, 0}, {TIMING, registerTiming(0x00, 0x1C)}}, true},
        StartCase{"Row250k", {{MODE, 0}, {TIMING, TIMING_250K}}, false},
        StartCase{"RegisterForm250k", {{MODE, 0}, {TIMING, registerTiming(0x01, 0x1C)}}, false},
        StartCase{"UnknownTimingWord", {{MODE, 0}, {TIMING, 0x12345678}}, false},
        StartCase{"FirstCodePastTheTable", {{MODE, 0}, {TIMING, 15}}, false}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// The mode applies to the sender; adapter 1 always runs in normal mode at the same rate. A normal
// frame reaches only the others, a self-test frame returns only to its sender, and a listen-only
// channel puts nothing on the bus.
struct ModeCase {
    const char* name;
    uint32_t mode;
    bool senderSeesOwn;
    bool othersSee;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeTest : public SeamTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, ModeDecidesWhereAFrameGoes) {
    ASSERT_TRUE(openWithUpload(0));
    ASSERT_TRUE(openWithUpload(1));
    startChannel(0, 0, TIMING_500K, GetParam().mode);
    startChannel(1, 0, TIMING_500K);
    // The write has to succeed in listen-only mode too: the transfer is accepted although no
    // channel ever sees the frame.
    ASSERT_EQ(1, writeBytes(0, framePacket(0, {{0x321, 0, {}}})));
    Uplink sender(0), other(1);
    EXPECT_EQ(GetParam().senderSeesOwn ? 1u : 0u, dataOnly(sender.readFor(300, isData, 1)).size());
    EXPECT_EQ(GetParam().othersSee ? 1u : 0u, dataOnly(other.readFor(300, isData, 1)).size());
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest,
                         testing::Values(ModeCase{"Normal", MODE_NORMAL, false, true},
                                         ModeCase{"ListenOnly", MODE_LISTEN_ONLY, false, false},
                                         ModeCase{"SelfTest", MODE_SELF_TEST, true, false}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// partnerMode matters only when partner is true. A listen-only partner must leave the sender with
// the same errors as no partner, because it does not acknowledge.
struct AckCase {
    const char* name;
    bool partner;
    uint32_t partnerMode;
    bool errors;
};

void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }

class AcknowledgeTest : public SeamTest, public testing::WithParamInterface<AckCase> {};

// DUALCAN_MSG_STATUS bytes of channel 1: s0, s1, receive and transmit error counters.
TEST_P(AcknowledgeTest, SenderWithoutAcknowledgementReportsErrorPassive) {
    ASSERT_TRUE(openWithUpload(0));
    ASSERT_TRUE(openWithUpload(1));
    startChannel(0, 0, TIMING_1M);
    if (GetParam().partner) startChannel(1, 0, TIMING_1M, GetParam().partnerMode);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(1, writeBytes(0, framePacket(0, {{0x10, 0, {}}, {0x11, 0, {}}, {0x12, 0, {}}, {0x13, 0, {}}})));
    // Reports come every 250 ms: the last of 600 ms follows the frames.
    Uplink up(0);
    bool busError = false;
    Record status{};
    for (const Record& r : up.readFor(600)) {
        if (r.word != DUALCAN_MSG_STATUS) continue;
        status = r;
        busError = busError || (r.data[1] & 0x01);
    }
    ASSERT_EQ(DUALCAN_MSG_STATUS, status.word);
    if (GetParam().errors) {
        EXPECT_EQ(128, status.data[3]) << "20 unacknowledged frames: 8 each, held at error passive";
        EXPECT_TRUE(status.data[0] & 0x40) << "warning";
        EXPECT_TRUE(status.data[0] & 0x80) << "error passive";
        EXPECT_TRUE(busError);
    } else {
        EXPECT_EQ(0, status.data[3]);
        EXPECT_EQ(0, status.data[0]);
        EXPECT_EQ(0, status.data[1]);
        EXPECT_FALSE(busError);
    }
}

INSTANTIATE_TEST_SUITE_P(Bus, AcknowledgeTest,
                         testing::Values(AckCase{"Alone", false, MODE_NORMAL, true},
                                         AckCase{"WithPartner", true, MODE_NORMAL, false},
                                         AckCase{"ListenOnlyPartner", true, MODE_LISTEN_ONLY, true}),
                         [](const testing::TestParamInfo<AckCase>& info) { return std::string(info.param.name); });

TEST_F(SeamTest, StampsFollowTheAdapterClockAndTheTimeFieldNeverOverflows) {
    ASSERT_TRUE(openWithUpload(0));
    Uplink up(0);
    identify(0, up);
    const auto wallStart = Clock::now();
    std::vector<Record> all = up.readFor(2600);
    const auto wallUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - wallStart).count();
    std::vector<Record> statuses;
    int timeBases = 0;
    for (const Record& r : all) {
        EXPECT_LT(r.t, 1u << 21);
        if (r.word == DUALCAN_MSG_TIME_BASE) ++timeBases;
        if (r.word == DUALCAN_MSG_STATUS) statuses.push_back(r);
    }
    EXPECT_GE(timeBases, 2) << "a time base at least every second of adapter time";
    ASSERT_GE(statuses.size(), 8u) << "status every 250 ms";
    for (size_t i = 1; i < statuses.size(); ++i) EXPECT_GE(statuses[i].stamp, statuses[i - 1].stamp);
    const int64_t stampSpan = static_cast<int64_t>(statuses.back().stamp - statuses.front().stamp);
    // The reports span the read time less up to two report periods.
    EXPECT_GT(stampSpan, wallUs - 600000);
    EXPECT_LT(stampSpan, wallUs + 100000);
}

TEST_F(SeamTest, AbsentClosedAndRemovedAdaptersRefuseTransfers) {
    EXPECT_EQ(INVALID_HANDLE, CH375OpenDevice(2));
    EXPECT_EQ(INVALID_HANDLE, CH375OpenDevice(16));
    uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
    auto read = [&](uint32_t index) {
        uint32_t length = DUALCAN_UPLINK_READ_SIZE;
        return CH375ReadData(index, buffer, &length);
    };
    EXPECT_EQ(0, read(0)) << "never opened";
    EXPECT_EQ(0, read(5));
    EXPECT_EQ(0, writeBytes(0, commandPacket(0, DUALCAN_CMD_IDENTIFY)));
    ASSERT_TRUE(openWithUpload(0));
    EXPECT_EQ(1, read(0));
    CH375CloseDevice(0);
    EXPECT_EQ(0, read(0)) << "closed";
    EXPECT_EQ(0, writeBytes(0, commandPacket(0, DUALCAN_CMD_IDENTIFY)));
}

TEST_F(SeamTest, MalformedPacketsAreDroppedAndTheAdapterCarriesOn) {
    ASSERT_TRUE(openWithUpload(0));
    ASSERT_TRUE(openWithUpload(1));
    startChannel(0, 0, TIMING_500K);
    startChannel(1, 0, TIMING_500K);
    Bytes twoFramesCut = framePacket(0, {{0x1, 0, {}}, {0x2, 0, {}}});
    // 14 bytes leave the header and the first frame, while the header still announces two. The
    // intact first frame must not go out either: a packet is taken whole or not at all.
    twoFramesCut.resize(14);
    Bytes countZero = framePacket(0, {{0x3, 0, {}}});
    countZero[0] = 0x00;
    // framePacket writes the number of frames into the header unchecked, so this one announces
    // five, one above the four a packet may carry.
    Bytes countFive = framePacket(0, {{0x4, 0, {}}, {0x5, 0, {}}, {0x6, 0, {}}, {0x7, 0, {}}, {0x8, 0, {}}});
    for (const Bytes& bad : {twoFramesCut, countZero, countFive, Bytes{0x01}, Bytes{}}) {
        EXPECT_EQ(1, writeBytes(0, bad)) << "the transfer itself succeeds";
    }
    // This good frame marks the end of the bad ones. Frames arrive in sending order, so any of 0x1
    // to 0x8 that slipped through would come before it and fail the check on the first record.
    ASSERT_EQ(1, writeBytes(0, framePacket(0, {{0x77, 0, {}}})));
    Uplink receiver(1);
    const auto got = dataOnly(receiver.readFor(1000, isData, 1));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0x77u, got[0].word);
}

// -1 means that no callback has run, which keeps that apart from the expected status 0. Both
// variables are global because the callback gets only a status and no context pointer.
std::atomic<int> notifiedStatus{-1};
std::atomic<int> notifications{0};

// Does what the driver's callback does: closes the device from inside the callback.
void onNotify(uint32_t status) {
    notifiedStatus = static_cast<int>(status);
    ++notifications;
    writeBytes(0, commandPacket(0, DUALCAN_CMD_CLOSE));
    CH375CloseDevice(0);
}

TEST_F(SeamTest, RemovalNotifiesStatusZeroAndTheAdapterCanBeOpenedAgain) {
    ASSERT_TRUE(openWithUpload(0));
    ASSERT_EQ(1, CH375SetDeviceNotify(0, nullptr, onNotify));
    dualcanSimRemove(1);  // not open: nothing happens
    EXPECT_EQ(0, notifications.load());
    dualcanSimRemove(0);
    EXPECT_EQ(1, notifications.load());
    EXPECT_EQ(0, notifiedStatus.load());
    uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
    uint32_t length = DUALCAN_UPLINK_READ_SIZE;
    EXPECT_EQ(0, CH375ReadData(0, buffer, &length));
    ASSERT_TRUE(openWithUpload(0));
    EXPECT_EQ(1, CH375ReadData(0, buffer, &length));
    dualcanSimRemove(0);  // the callback went with the close
    EXPECT_EQ(1, notifications.load());
}

TEST_F(SeamTest, WriteWaitsUntilTheBusHasCarriedTheFramesBeforeIt) {
    ASSERT_TRUE(openWithUpload(0));
    ASSERT_TRUE(openWithUpload(1));
    startChannel(0, 0, TIMING_5K);  // a 1-byte standard frame: 59 bits, 11.8 ms
    startChannel(1, 0, TIMING_5K);
    const auto start = Clock::now();
    // The words p * 4 + k number the frames 0 to 19 in sending order, which the reader checks
    // below.
    for (uint32_t p = 0; p < 5; ++p) {
        std::vector<TxFrame> four;
        for (uint32_t k = 0; k < 4; ++k) four.push_back({p * 4 + k, 1, {static_cast<uint8_t>(p)}});
        ASSERT_EQ(1, writeBytes(0, framePacket(0, four)));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The last of 20 takes the bus 19 x 11.8 = 224 ms after the first.
    EXPECT_GT(seconds, 0.2);
    EXPECT_LT(seconds, 3.0);
    // Reading starts only after the last write, so the frames come in a burst. Stamps taken at
    // reading time would lie close together, not 224 ms apart.
    Uplink receiver(1);
    const auto got = dataOnly(receiver.readFor(1000, isData, 20));
    ASSERT_EQ(20u, got.size());
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(i, got[i].word);
    // Stamps are the times the frames took the bus: 11.8 ms apart.
    const double spreadMs = (got.back().stamp - got.front().stamp) / 1000.0;
    EXPECT_NEAR(224.2, spreadMs, 15.0);
}

TEST_F(SeamTest, EachFrameTakesTheBusForItsLengthOnTheWire) {
    // At 1 Mbit/s a bit is a microsecond: the stamps of two frames sent back
    // to back differ by the first one's bits, stuff bits (a tenth of start of
    // frame to CRC, rounded down) included.
    const struct {
        TxFrame frame;
        uint32_t bits;
    } cases[] = {
        {{0x123, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, 111 + 9},
        {{0x123, 0, {}}, 47 + 3},
        {{0x123, 3, {1, 2, 3}}, 71 + 5},
        {{0x123, DUALCAN_INFO_REMOTE | 8, {}}, 47 + 3},
        {{DUALCAN_ID_EXTENDED | 0x12345678, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, 131 + 11},
        {{DUALCAN_ID_EXTENDED | 0x12345678, 0, {}}, 67 + 5},
    };
    ASSERT_TRUE(openWithUpload(0));
    ASSERT_TRUE(openWithUpload(1));
    startChannel(0, 0, TIMING_1M);
    startChannel(1, 0, TIMING_1M);
    Uplink receiver(1);
    for (const auto& c : cases) {
        ASSERT_EQ(1, writeBytes(0, framePacket(0, {c.frame, {0x7FF, 0, {}}})));
        const auto got = dataOnly(receiver.readFor(1000, isData, 2));
        ASSERT_EQ(2u, got.size()) << c.bits;
        EXPECT_EQ(c.bits, got[1].stamp - got[0].stamp) << std::hex << c.frame.word << " info " << int{c.frame.info};
    }
}

TEST_F(SeamTest, SendersOnOneBitRateShareItsCapacity) {
    ASSERT_TRUE(openWithUpload(0));
    ASSERT_TRUE(openWithUpload(1));
    startChannel(0, 0, TIMING_5K);
    startChannel(1, 0, TIMING_5K);
    auto send = [](uint32_t index) {
        for (uint32_t p = 0; p < 3; ++p) {
            writeBytes(index, framePacket(0, {{1, 0, {}}, {2, 0, {}}, {3, 0, {}}, {4, 0, {}}}));
        }
    };
    const auto start = Clock::now();
    // The senders must run at the same time. One after the other, their blocking writes would add
    // up to the same total even if each had a bus to itself.
    std::thread a(send, 0), b(send, 1);
    a.join();
    b.join();
    // The 0.2 s limit lies between the 110 ms of a lone sender and the 230 ms of a shared bus, so
    // it tells the two apart.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // An empty frame is 50 bits, 10 ms at 5 kbit/s: the last of 24 takes
    // the bus 230 ms after the first; one sender's 12 alone would need 110 ms.
    EXPECT_GT(seconds, 0.2);
}

TEST_F(SeamTest, AbortReleasesAWriteWaitingForTheBus) {
    ASSERT_TRUE(openWithUpload(0));
    ASSERT_TRUE(openWithUpload(1));
    startChannel(0, 0, TIMING_5K);
    startChannel(1, 0, TIMING_5K);
    const Bytes four = framePacket(0, {{1, 0, {}}, {2, 0, {}}, {3, 0, {}}, {4, 0, {}}});
    ASSERT_EQ(1, writeBytes(0, four));  // the bus is now busy for 40 ms
    std::atomic<int> result{-1};
    const auto start = Clock::now();
    std::thread writer([&] {
        // Each write adds four frames of 10 ms, so the abort after 150 ms finds a write waiting.
        // The loop stops at the first 0, which keeps a later success from overwriting it; without
        // an abort, result would end as 1.
        for (int i = 0; i < 10 && result != 0; ++i) result = writeBytes(0, four);  // 400 ms of bus time
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    CH375AbortWrite(0);
    writer.join();
    EXPECT_EQ(0, result.load()) << "the aborted write fails";
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.6);
}

TEST_F(SeamTest, ReaderThatFallsBehindTheBusLosesTheOldestFramesAndReportsOverrun) {
    ASSERT_TRUE(openWithUpload(0));
    ASSERT_TRUE(openWithUpload(1));
    startChannel(0, 0, TIMING_1M);
    startChannel(1, 0, TIMING_1M);
    const uint32_t total = 4200;  // more than the bus ring keeps
    for (uint32_t p = 0; p < total / 4; ++p) {
        std::vector<TxFrame> four;
        for (uint32_t k = 0; k < 4; ++k) four.push_back({p * 4 + k, 0, {}});
        ASSERT_EQ(1, writeBytes(0, framePacket(0, four)));
    }
    Uplink receiver(1);
    auto overrunReport = [](const Record& r) { return r.word == DUALCAN_MSG_STATUS && (r.data[1] & 0x10); };  // s1 overrun
    // A status report may fall between the frames of a slow read, so the
    // read goes on until both the overrun and the newest frame were seen.
    bool sawOverrun = false, sawNewest = false;
    auto both = [&](const Record& r) {
        sawOverrun = sawOverrun || overrunReport(r);
        sawNewest = sawNewest || (isData(r) && r.word == total - 1);
        return sawOverrun && sawNewest;
    };
    std::vector<Record> all = receiver.readFor(10000, both, 1);
    const auto got = dataOnly(all);
    ASSERT_FALSE(got.empty());
    EXPECT_GT(got.front().word, 0u) << "the oldest frames were lost";
    EXPECT_EQ(total - 1, got.back().word) << "the newest survive";
    bool overrun = false;
    for (const Record& r : all) overrun = overrun || overrunReport(r);
    EXPECT_TRUE(overrun);
}

}  // namespace
}  // namespace simtest
