// Command packets and transmit batches as the adapter receives them.
#include <gtest/gtest.h>

#include <array>

#include "device/device_table.h"
#include "fake_host.h"
#include "link/downlink.h"
#include "link/host_loader.h"
#include "protocol/byte_order.h"
#include "protocol/host_library.h"
#include "protocol/wire_format.h"
#include "wire/hex.h"

namespace {

using namespace dualcan;

// Sends commands and frame batches through a device slot and checks what reaches the fake host
// library: packet bytes, write attempts, the link flag and the per-channel load counters. The
// fixture opens INDEX in the fake and raises linkUp before each of its tests; a failed write must
// clear it again. The slot comes from the device table and SetUp does not reset its counters, so
// tests that check loadCounter set it first.
constexpr uint32_t INDEX = 3;  // not 0, so a wrong usbIndex shows up as a failed write

class Downlink : public ::testing::Test {
protected:
    void SetUp() override {
        fakeReset();
        ASSERT_NE(loadHostLibrary(), nullptr);
        CH375OpenDevice(INDEX);
        slot.usbIndex = INDEX;
        slot.linkUp.raise(slot.linkUp.beginSession());  // as an open does
    }

    std::vector<std::string> packets() const {
        std::vector<std::string> out;
        for (const auto& p : fakePackets(INDEX)) out.push_back(hex(p));
        return out;
    }

    // Counts failed writes as well: when write 2 fails this gives 2, while fakePackets holds only
    // the 1 packet that got through.
    size_t writeAttempts() const {
        size_t n = 0;
        for (const FakeCall& c : fakeCalls()) n += c.name == "WriteData";
        return n;
    }

    DeviceSlot& slot = *deviceSlot(INDEX);
};

// A batch of n frames; frame k has word 0x100 + k and goes to channel 2 when
// bit k of channel2Mask is set.
std::array<BatchEntry, 16> batchOf(uint32_t n, uint32_t channel2Mask) {
    // Room for one frame more than the 15 that are still sent, so that a batch of 16 can be tried;
    // n above 16 would write past the end.
    std::array<BatchEntry, 16> batch{};
    for (uint32_t k = 0; k < n; ++k) {
        // The shift binds before the &: with channel2Mask 1 << 5, only k = 5 yields 1 and so
        // channel 2.
        batch[k] = BatchEntry{0x100 + k, 8, static_cast<uint8_t>(channel2Mask >> k & 1 ? 2 : 1),
                              {uint8_t(k), 1, 2, 3, 4, 5, 6, 7}};
    }
    return batch;
}

struct CommandCase {
    const char* name;
    uint32_t apiChannel;
    uint32_t code;
    std::array<uint8_t, 8> payload;
    const char* packet;
};

// Header byte, four bytes of command word with the lowest first, 08, then eight payload bytes: 1 +
// 4 + 1 + 8 = 14. API channel 1 adds 0x10 to the header, turning 81 into 91.
const CommandCase COMMANDS[] = {
    {"identify", 0, DUALCAN_CMD_IDENTIFY, {}, "81 86 00 00 40 08 00 00 00 00 00 00 00 00"},
    {"close", 0, DUALCAN_CMD_CLOSE, {}, "81 A0 00 00 40 08 00 00 00 00 00 00 00 00"},
    {"channel reset on API channel 1", 1, DUALCAN_CMD_CHANNEL_RESET, {},
     "91 06 00 00 40 08 00 00 00 00 00 00 00 00"},
    {"set mode keeps the payload in order", 0, DUALCAN_CMD_SET_MODE, {1, 2, 3, 4, 5, 6, 7, 8},
     "81 0C 00 00 40 08 01 02 03 04 05 06 07 08"},
};

TEST_F(Downlink, CommandPacketsAreFourteenBytes) {
    for (const CommandCase& c : COMMANDS) {
        SCOPED_TRACE(c.name);
        fakeReset();
        EXPECT_EQ(sendCommand(slot, c.apiChannel, c.code, c.payload.data()), DUALCAN_LINK_OK);
        EXPECT_EQ(packets(), std::vector<std::string>{c.packet});
        EXPECT_TRUE(slot.linkUp);
    }
}

TEST_F(Downlink, FailedCommandWriteClearsLinkUp) {
    fakeFailWrite(1);
    const uint8_t zero[8] = {};
    EXPECT_EQ(sendCommand(slot, 0, DUALCAN_CMD_CHANNEL_INIT, zero), DUALCAN_LINK_WRITE_FAILED);
    EXPECT_FALSE(slot.linkUp);
    EXPECT_TRUE(packets().empty());
}

// The slot's usbIndex, not its place in the table, selects the device written to.
TEST_F(Downlink, WriteToAnIndexNotOpenFails) {
    slot.usbIndex = INDEX + 1;  // the fake has not opened this one
    const uint8_t zero[8] = {};
    EXPECT_EQ(sendCommand(slot, 0, DUALCAN_CMD_IDENTIFY, zero), DUALCAN_LINK_WRITE_FAILED);
    EXPECT_FALSE(slot.linkUp);
}

TEST_F(Downlink, FramesAreLaidOutAtThirteenByteOffsets) {
    const BatchEntry batch[2] = {
        {DUALCAN_ID_EXTENDED | 0x1234567, 0x18, 2, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}},
        {0x7FF, 0x03, 2, {0xA1, 0xA2, 0xA3}},
    };
    // Header 32 is 0x20 for the last packet, 0x10 for channel 2 and the count 2. Frames start at
    // offsets 1 and 14, and the extended flag shows in 21, the top byte of the first word.
    EXPECT_EQ(sendFrames(slot, batch, 2), DUALCAN_LINK_OK);
    EXPECT_EQ(packets(), std::vector<std::string>{
                             "32 "
                             "67 45 23 21 18 11 12 13 14 15 16 17 18 "
                             "FF 07 00 00 03 A1 A2 A3 00 00 00 00 00"});
}

struct BatchCase {
    const char* name;
    uint32_t n;
    uint32_t channel2Mask;
    std::vector<uint8_t> headers;
    // One header byte plus 13 per frame: 4 frames give 53, 3 give 40, 2 give 27 and 1 gives 14.
    std::vector<size_t> lengths;
    uint32_t counted0, counted1;  // loadCounter of API channel 0 and 1 afterwards
};

// One channel-2 frame sets 0x10 for its whole packet, but counting goes by each frame's own
// channel: with mask 1 << 1 the first header is 0x14, yet the counters end at 5 and 1. Batches of
// 0 and 16 still return DUALCAN_LINK_OK.
const BatchCase BATCHES[] = {
    {"2 on API channel 1", 2, 0x3, {0x32}, {27}, 0, 2},
    {"4 on API channel 0", 4, 0, {0x24}, {53}, 4, 0},
    {"5 on API channel 0", 5, 0, {0x04, 0x21}, {53, 14}, 5, 0},
    {"9 on API channel 1", 9, 0x1FF, {0x14, 0x14, 0x31}, {53, 53, 14}, 0, 9},
    {"12 end with a full last packet", 12, 0, {0x04, 0x04, 0x24}, {53, 53, 53}, 12, 0},
    {"15 on API channel 0", 15, 0, {0x04, 0x04, 0x04, 0x23}, {53, 53, 53, 40}, 15, 0},
    {"15 on API channel 1", 15, 0x7FFF, {0x14, 0x14, 0x14, 0x33}, {53, 53, 53, 40}, 0, 15},
    {"one channel-2 frame marks its own packet only", 6, 1u << 1, {0x14, 0x22}, {53, 27}, 5, 1},
    {"channel-2 last frame", 6, 1u << 5, {0x04, 0x32}, {53, 27}, 5, 1},
    {"16 frames write nothing", 16, 0, {}, {}, 0, 0},
    {"0 frames write nothing", 0, 0, {}, {}, 0, 0},
};

TEST_F(Downlink, BatchesTravelAsPacketsOfUpToFourFrames) {
    for (const BatchCase& c : BATCHES) {
        SCOPED_TRACE(c.name);
        fakeReset();
        slot.channels[0].loadCounter = 0;
        slot.channels[1].loadCounter = 0;
        const auto batch = batchOf(c.n, c.channel2Mask);
        EXPECT_EQ(sendFrames(slot, batch.data(), c.n), DUALCAN_LINK_OK);

        std::vector<uint8_t> headers;
        std::vector<size_t> lengths;
        uint32_t nextWord = 0x100;
        for (const auto& p : fakePackets(INDEX)) {
            headers.push_back(p[0]);
            lengths.push_back(p.size());
            // Frames follow each other in batch order across packets.
            for (size_t at = 1; at + DUALCAN_WIRE_FRAME_SIZE <= p.size(); at += DUALCAN_WIRE_FRAME_SIZE) {
                EXPECT_EQ(loadLe32(&p[at]), nextWord++);
            }
        }
        EXPECT_EQ(headers, c.headers);
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_EQ(slot.channels[0].loadCounter, c.counted0);
        EXPECT_EQ(slot.channels[1].loadCounter, c.counted1);
    }
}

TEST_F(Downlink, FailedWriteStopsTheBatchWithItsFramesCounted) {
    struct Case {
        uint32_t failingWrite;
        size_t packetsWritten;
        uint32_t counted;
    };
    // 9 frames on API channel 0: packets of 4, 4 and 1.
    for (const Case c : {Case{1, 0, 4}, Case{2, 1, 8}, Case{3, 2, 9}}) {
        SCOPED_TRACE(c.failingWrite);
        fakeReset();
        fakeFailWrite(c.failingWrite);
        // The previous pass's failed write cleared linkUp; without raising it again the check
        // below would hold even if this failure left it alone.
        slot.linkUp.raise(slot.linkUp.beginSession());  // as an open does
        slot.channels[0].loadCounter = 0;
        const auto batch = batchOf(9, 0);
        EXPECT_EQ(sendFrames(slot, batch.data(), 9), DUALCAN_LINK_WRITE_FAILED);
        EXPECT_FALSE(slot.linkUp);
        EXPECT_EQ(writeAttempts(), c.failingWrite);
        EXPECT_EQ(fakePackets(INDEX).size(), c.packetsWritten);
        // Frames are counted before their packet is written: when write 2 fails, 4 frames got
        // through but 8 are counted.
        EXPECT_EQ(slot.channels[0].loadCounter, c.counted);
        EXPECT_EQ(slot.channels[1].loadCounter, 0u);
    }
}

TEST_F(Downlink, LoadCounterHoldsAtItsMaximum) {
    struct Case {
        uint32_t before, after;
    };
    // The batch adds 15: from LOAD_COUNTER_MAX - 16 it ends one short of the limit, and from
    // LOAD_COUNTER_MAX - 1 it stops at the limit instead of going 14 past it.
    for (const Case c : {Case{LOAD_COUNTER_MAX, LOAD_COUNTER_MAX}, Case{LOAD_COUNTER_MAX - 1, LOAD_COUNTER_MAX},
                         Case{LOAD_COUNTER_MAX - 16, LOAD_COUNTER_MAX - 1}}) {
        SCOPED_TRACE(c.before);
        slot.channels[0].loadCounter = 7;
        slot.channels[1].loadCounter = c.before;
        const auto batch = batchOf(15, 0x7FFF);
        EXPECT_EQ(sendFrames(slot, batch.data(), 15), DUALCAN_LINK_OK);
        EXPECT_EQ(slot.channels[1].loadCounter, c.after);
        EXPECT_EQ(slot.channels[0].loadCounter, 7u);
    }
}

// Loads no host library and opens no device itself; the write must still come back as an error and
// lower the link flag.
TEST(DownlinkWithoutHostLibrary, WritesFailAndClearLinkUp) {
    DeviceSlot& slot = *deviceSlot(0);
    slot.linkUp.raise(slot.linkUp.beginSession());  // as an open does
    const auto batch = batchOf(3, 0);
    EXPECT_EQ(sendFrames(slot, batch.data(), 3), DUALCAN_LINK_WRITE_FAILED);
    EXPECT_FALSE(slot.linkUp);
}

}  // namespace
