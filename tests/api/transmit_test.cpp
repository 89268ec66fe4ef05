// VCI_Transmit seen in the packets it writes: the frame conversion, batches of
// 15 split into packets of four, and the cases that send nothing.
#include "api_support.h"
#include "device/device_table.h"

namespace {
using namespace api_test;

CanFrame frame(uint32_t id, uint8_t length = 8, bool extended = false, bool remote = false) {
    CanFrame f{};
    f.id = id;
    f.length = length;
    f.extended = extended ? 1 : 0;
    f.remote = remote ? 1 : 0;
    for (int i = 0; i < 8; ++i) f.data[i] = uint8_t(id + i);
    // Fields the library must not read.
    f.stamp = 0xFFFFFFFF;
    f.stampValid = 0xFF;
    f.sendMode = 0xFF;
    f.spare[0] = f.spare[1] = f.spare[2] = 0xFF;
    return f;
}

std::vector<CanFrame> numberedFrames(uint32_t count) {
    std::vector<CanFrame> frames;
    for (uint32_t i = 0; i < count; ++i) frames.push_back(frame(i));
    return frames;
}

// The identifier words of every frame in the packets, in order.
std::vector<uint32_t> wordsIn(const std::vector<Bytes>& packets) {
    std::vector<uint32_t> words;
    for (const Bytes& p : packets) {
        for (size_t at = 1; at + 13 <= p.size(); at += 13) {
            words.push_back(uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
                            uint32_t(p[at + 3]) << 24);
        }
    }
    return words;
}

TEST(Transmit, ConvertsFramesIntoWireFrames) {
    openOk(0);
    CanFrame frames[] = {frame(0x123), frame(0x12345678, 8, true), frame(0x7FF, 0, false, true),
                         frame(0x1ABCDEF0, 3, true, true)};
    fakeReset();
    ASSERT_EQ(VCI_Transmit(DEVICE_TYPE, 0, 1, frames, 4), 4u);
    const Bytes expected = {
        0x34,  // four frames, channel 2, last of the batch
        0x23, 0x01, 0x00, 0x00, 0x08, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A,
        0x78, 0x56, 0x34, 0x32, 0x08, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
        0xFF, 0x07, 0x00, 0x00, 0x10, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
        // All eight data bytes travel, whatever the length says.
        0xF0, 0xDE, 0xBC, 0x3A, 0x13, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
    };
    EXPECT_EQ(fakePackets(0), std::vector<Bytes>{expected});
}

// Caller bits outside the identifier and lengths above 8 never reach the
// wire: bit 30 would make a data frame a device command, bit 29 change its
// format, a length of 16 or more set the remote bit.
TEST(Transmit, OnlyTheIdentifiersOwnBitsAndAtMostEightBytesReachTheWire) {
    openOk(0);
    CanFrame frames[] = {frame(0x40000123), frame(0x20000456), frame(0xFFFFFFFF, 8, true),
                         frame(0x111, 9), frame(0x222, 16), frame(0x333, 0xFF, false, true)};
    fakeReset();
    ASSERT_EQ(VCI_Transmit(DEVICE_TYPE, 0, 0, frames, 6), 6u);
    // Word (little-endian) and info byte of each frame.
    const std::vector<Bytes> expected = {
        {0x23, 0x01, 0x00, 0x00, 0x08},  // standard: 11 bits
        {0x56, 0x04, 0x00, 0x00, 0x08},
        {0xFF, 0xFF, 0xFF, 0x3F, 0x08},  // extended: 29 bits and the extended flag
        {0x11, 0x01, 0x00, 0x00, 0x08},  // 9 is sent as 8
        {0x22, 0x02, 0x00, 0x00, 0x08},  // 16 as 8, no remote bit
        {0x33, 0x03, 0x00, 0x00, 0x18},  // 255 as 8, remote because asked
    };
    std::vector<Bytes> got;
    for (const Bytes& p : fakePackets(0)) {
        for (size_t at = 1; at + 13 <= p.size(); at += 13) got.emplace_back(p.begin() + at, p.begin() + at + 5);
    }
    EXPECT_EQ(got, expected);
}

TEST(Transmit, BatchesOfFifteenTravelAsPacketsOfFour) {
    openOk(0);
    const struct {
        uint32_t channel, count;
        std::vector<uint8_t> headers;
    } cases[] = {
        {0, 15, {0x04, 0x04, 0x04, 0x23}},
        {1, 15, {0x14, 0x14, 0x14, 0x33}},
        {0, 16, {0x04, 0x04, 0x04, 0x23, 0x21}},
        {0, 4, {0x24}},
        {0, 5, {0x04, 0x21}},
        {1, 1, {0x31}},
        {0, 30, {0x04, 0x04, 0x04, 0x23, 0x04, 0x04, 0x04, 0x23}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " frames on channel " << c.channel);
        fakeReset();
        const std::vector<CanFrame> frames = numberedFrames(c.count);
        ASSERT_EQ(VCI_Transmit(DEVICE_TYPE, 0, c.channel, frames.data(), c.count), c.count);
        const std::vector<Bytes> packets = fakePackets(0);
        EXPECT_EQ(headers(packets), c.headers);
        for (const Bytes& p : packets) EXPECT_EQ(p.size(), 1 + 13u * (p[0] & 0x0F));
        std::vector<uint32_t> ids(c.count);
        for (uint32_t i = 0; i < c.count; ++i) ids[i] = i;
        EXPECT_EQ(wordsIn(packets), ids);
    }
}

TEST(Transmit, SecondBatchFailingReturnsZeroAfterTheFirstWasSent) {
    openOk(0);
    fakeReset();
    fakeFailWrite(5);  // the first packet of the second batch
    dualcan::ChannelState& ch1 = dualcan::deviceSlot(0)->channels[1];
    ch1.loadCounter.store(0);
    const std::vector<CanFrame> frames = numberedFrames(20);
    EXPECT_EQ(VCI_Transmit(DEVICE_TYPE, 0, 1, frames.data(), 20), 0u);
    EXPECT_EQ(countCalls("WriteData"), 5u);
    EXPECT_EQ(headers(fakePackets(0)), (std::vector<uint8_t>{0x14, 0x14, 0x14, 0x33}));
    // The frames of the failed packet were counted while it was built.
    EXPECT_EQ(ch1.loadCounter.load(), 19u);
    EXPECT_EQ(dualcan::deviceSlot(0)->channels[0].errorInfo.code.load(), ERR_WRITE_FAILED);
    EXPECT_EQ(dualcan::deviceSlot(0)->channels[1].errorInfo.code.load(), 0u);
    EXPECT_EQ(VCI_Transmit(DEVICE_TYPE, 0, 1, frames.data(), 1), 0u);
    EXPECT_EQ(countCalls("WriteData"), 5u);
}

// Open devices that still must not send: result 0, nothing written, no error bit.
struct RefusalCase {
    const char* name;
    uint8_t stateByte;
    bool clearReady;
    uint32_t count;
    uint32_t expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TransmitRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(TransmitRefusal, SendsOnlyWhenReadyWithAStateBitAndFrames) {
    const RefusalCase& c = GetParam();
    fakeSetAnswer(0, 1, c.stateByte);
    openOk(0);
    // No exported path clears ready on an open device; set it as a re-open in progress would.
    if (c.clearReady) dualcan::deviceSlot(0)->ready.store(false);
    fakeReset();
    const std::vector<CanFrame> frames = numberedFrames(2);
    EXPECT_EQ(VCI_Transmit(DEVICE_TYPE, 0, 0, frames.data(), c.count), c.expected);
    EXPECT_EQ(fakePackets(0).size(), c.expected == 0 ? 0u : 1u);
    EXPECT_EQ(dualcan::deviceSlot(0)->channels[0].errorInfo.code.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(States, TransmitRefusal,
                         testing::Values(RefusalCase{"StateBit0Only", 0x01, false, 2, 2},
                                         RefusalCase{"StateBit1Only", 0x02, false, 2, 2},
                                         RefusalCase{"NoStateBit", 0x04, false, 2, 0},
                                         RefusalCase{"NotReady", 0x03, true, 2, 0},
                                         RefusalCase{"CountZero", 0x03, false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
