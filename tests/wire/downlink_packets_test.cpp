// The adapter's reading of a downlink packet: the header byte and the
// length it must come with, and one wire frame.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/downlink_packets.h"
#include "protocol/wire_format.h"

namespace {

using namespace dualcan;

TEST(DownlinkPackets, DecodesHeadersAndRefusesLengthsThatDoNotMatch) {
    struct Case {
        uint8_t header;
        uint32_t length;
        bool valid;
        DownlinkHeader expected;
    };
    const Case cases[] = {
        {0x81, 14, true, {1, 0, true, false}},   // a command on API channel 0
        {0x91, 14, true, {1, 1, true, false}},   // a command on API channel 1
        {0x24, 53, true, {4, 0, false, true}},   // four frames, the batch's last packet
        {0x13, 40, true, {3, 1, false, false}},  // three frames on API channel 1
        {0x02, 40, false, {}},                   // two frames need 27 bytes
        {0x00, 1, false, {}},                    // no frame
        {0x05, 66, false, {}},                   // five frames: more than a packet holds
        {0x01, 0, false, {}},                    // nothing at all
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> packet(c.length == 0 ? 1 : c.length, 0);
        packet[0] = c.header;
        DownlinkHeader h{};
        ASSERT_EQ(decodeDownlinkHeader(packet.data(), c.length, h), c.valid) << std::hex << int(c.header);
        if (!c.valid) continue;
        EXPECT_EQ(h.frames, c.expected.frames);
        EXPECT_EQ(h.api_channel, c.expected.api_channel);
        EXPECT_EQ(h.command, c.expected.command);
        EXPECT_EQ(h.last_of_batch, c.expected.last_of_batch);
    }
}

TEST(DownlinkPackets, DecodesTheFramesItEncodes) {
    const DownlinkFrame frames[2] = {{0x20000456, 0x13, 2, {9, 8, 7}}, {0x7FF, 0x08, 2, {1, 2, 3, 4, 5, 6, 7, 8}}};
    uint8_t packet[DUALCAN_MAX_PACKET_SIZE];
    const uint32_t length = encodeFramePacket(packet, frames, 2, true);
    DownlinkHeader h{};
    ASSERT_TRUE(decodeDownlinkHeader(packet, length, h));
    EXPECT_EQ(h.frames, 2u);
    EXPECT_EQ(h.api_channel, 1u);
    for (uint32_t k = 0; k < 2; ++k) {
        const DownlinkFrame f = decodeWireFrame(packet + 1 + k * DUALCAN_WIRE_FRAME_SIZE);
        EXPECT_EQ(f.word, frames[k].word);
        EXPECT_EQ(f.info, frames[k].info);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(f.data[i], frames[k].data[i]) << k << " " << i;
    }
}

}  // namespace
