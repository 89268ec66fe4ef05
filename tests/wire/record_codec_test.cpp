// The codec's encoders, byte for byte, and what its record decoders make of
// the markers; decoding whole reads is covered through parseUplink.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/record_codec.h"
#include "protocol/wire_format.h"
#include "wire/hex.h"

namespace {

using namespace dualcan;

// Pins the 16-byte record layout from both sides: encoder output is compared with hex written out
// by hand, and the marker decoders are fed bytes set by hand, so an error made alike in both
// cannot cancel out. The helper here pads or cuts the data to eight bytes first, so that
// encodeRecord gets a full data field even from an empty list. The tests share no state and can
// run in any order.
std::vector<uint8_t> record(uint8_t channel, uint32_t word, uint8_t info, std::vector<uint8_t> data, uint32_t t) {
    data.resize(8);
    std::vector<uint8_t> out(DUALCAN_UPLINK_RECORD_SIZE);
    encodeRecord(out.data(), channel, word, info, data.data(), t);
    return out;
}

TEST(RecordCodec, EncodesRecords) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* expected;
    };
    // Bytes 13 to 15 each hold seven time bits below a marker bit; channel 1 sets the markers
    // 0,1,1 and channel 2 sets 1,0,1. In 0x200001 bit 21 has no place, which leaves t = 1: 81 00
    // 80.
    const Case cases[] = {
        {"channel 1, time field 0", record(1, 0x123, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 0),
         "23 01 00 00 08 01 02 03 04 05 06 07 08 00 80 80"},
        // 49,801 = 9 + 5 * 2^7 + 3 * 2^14
        {"channel 2, all three time bytes", record(2, 0x21234567, 0x18, {0x11}, 49801),
         "67 45 23 21 18 11 00 00 00 00 00 00 00 89 05 83"},
        {"largest time field", record(1, DUALCAN_MSG_STATUS, 8, {}, 0x1FFFFF),
         "01 01 00 40 08 00 00 00 00 00 00 00 00 7F FF FF"},
        {"time field beyond 21 bits keeps its low bits", record(2, 0, 0, {}, 0x200001),
         "00 00 00 00 00 00 00 00 00 00 00 00 00 81 00 80"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(c.bytes), c.expected) << c.name;
}

TEST(RecordCodec, ReadsMarkersAndDropBit) {
    struct Case {
        uint8_t m13, m14, m15, info;
        uint8_t channel;
        bool kept;
    };
    // Channel 0 stands for markers that name no channel. In the last row the drop bit, 0x80 of
    // info, leaves the channel readable but the record not kept.
    const Case cases[] = {
        {0x00, 0x80, 0x80, 8, 1, true},    {0x80, 0x00, 0x80, 8, 2, true},
        {0x80, 0x80, 0x80, 8, 0, false},   {0x00, 0x00, 0x80, 8, 0, false},
        {0x00, 0x80, 0x00, 8, 0, false},   {0x00, 0x00, 0x00, 8, 0, false},
        {0x00, 0x80, 0x80, 0x88, 1, false},
    };
    for (const Case& c : cases) {
        uint8_t r[DUALCAN_UPLINK_RECORD_SIZE] = {};
        r[DUALCAN_UPLINK_INFO] = c.info;
        r[13] = static_cast<uint8_t>(c.m13 | 0x15);
        r[14] = static_cast<uint8_t>(c.m14 | 0x2A);
        r[15] = static_cast<uint8_t>(c.m15 | 0x7F);
        EXPECT_EQ(recordChannel(r), c.channel) << int(c.m13) << int(c.m14) << int(c.m15);
        EXPECT_EQ(recordKept(r), c.kept) << int(c.m13) << int(c.m14) << int(c.m15) << " info " << int(c.info);
        // The markers must not leak into the time: each row gives 21 + 42 * 2^7 + 127 * 2^14 =
        // 2,086,165.
        EXPECT_EQ(recordTimeField(r), 0x15u | 0x2Au << 7 | 0x7Fu << 14);
    }
}

TEST(RecordCodec, EncodesDeviceMessagePayloads) {
    uint8_t data[8] = {};
    encodeTimeBase(data, 2 * 3600000000ull + 5);
    EXPECT_EQ(hex({data, data + 8}), "02 00 00 00 05 00 00 00");
    EXPECT_EQ(timeBaseUs(data), 2 * 3600000000ull + 5);

    uint8_t status[8] = {};
    encodeStatus(status, 1, {DUALCAN_MSG_STATUS_S0_ERROR_PASSIVE, DUALCAN_MSG_STATUS_S1_BUS_OFF, 7, 130});
    // Channel index 0 is written second to show that each call touches only its own four bytes.
    encodeStatus(status, 0, {0x01, 0x02, 3, 4});
    EXPECT_EQ(hex({status, status + 8}), "01 02 03 04 80 20 07 82");
    const ChannelStatus second = statusOf(status, 1);
    EXPECT_EQ(second.s1, DUALCAN_MSG_STATUS_S1_BUS_OFF);
    EXPECT_EQ(second.transmit_errors, 130);

    EXPECT_EQ(identityOffset(DUALCAN_MSG_IDENTITY_LOW), 0u);
    EXPECT_EQ(identityOffset(DUALCAN_MSG_IDENTITY_HIGH), 8u);
    // The size itself, never a valid offset, marks a word that carries no identity bytes.
    EXPECT_EQ(identityOffset(DUALCAN_MSG_STATE), IDENTITY_SIZE);
}

}  // namespace
