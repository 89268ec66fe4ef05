// Frames between the tool's form and struct can_frame, both ways.
#include <gtest/gtest.h>
#include <linux/can/error.h>

#include <cstring>

#include "bridge/bridge_frame.h"
#include "formats/error_frame.h"
#include "formats/frame_syntax.h"

using namespace cli;

namespace {
// Converts frames from the tool's form to the kernel's can_frame and back, and checks identifier
// flags, length and data bytes. Test frames are written in the compact text form and parsed by the
// helper, which reports a text that does not parse as a test failure but still returns a frame.
// Data and remote frames must survive the round trip; error frames are converted in one direction
// and refused in the other.
Frame parsed(const char* text) {
    Frame f;
    std::string why;
    EXPECT_TRUE(parseFrame(text, f, why)) << text << ": " << why;
    return f;
}
}  // namespace

TEST(BridgeFrame, EachKindOfFrameBothWays) {
    const struct {
        const char* frame;
        canid_t id;
        uint8_t len;
        uint8_t data[8];
    } cases[] = {
        {"123#DEADBEEF", 0x123, 4, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"7FF#0102030405060708", 0x7FF, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"000#", 0x000, 0, {}},
        {"12345678#001122", CAN_EFF_FLAG | 0x12345678, 3, {0x00, 0x11, 0x22}},
        {"00000123#05", CAN_EFF_FLAG | 0x123, 1, {0x05}},
        {"1FFFFFFF#FF", CAN_EFF_FLAG | 0x1FFFFFFF, 1, {0xFF}},
        {"123#R", CAN_RTR_FLAG | 0x123, 0, {}},
        {"7FF#R8", CAN_RTR_FLAG | 0x7FF, 8, {}},
        {"1FFFFFFF#R3", CAN_EFF_FLAG | CAN_RTR_FLAG | 0x1FFFFFFF, 3, {}},
    };
    // The number of digits, not the value, makes an identifier extended: "00000123" has eight
    // digits and needs CAN_EFF_FLAG, although 0x123 would fit in 11 bits.
    for (const auto& c : cases) {
        const can_frame out = toSocketFrame(parsed(c.frame));
        EXPECT_EQ(out.can_id, c.id) << c.frame;
        EXPECT_EQ(out.len, c.len) << c.frame;
        // Eight bytes are compared whatever the length, so the unused ones must be zero in the
        // converted frame.
        EXPECT_EQ(std::memcmp(out.data, c.data, 8), 0) << c.frame;
        Frame back;
        ASSERT_TRUE(fromSocketFrame(out, back)) << c.frame;
        EXPECT_EQ(formatCompact(back), c.frame);
    }
}

TEST(BridgeFrame, FromTheInterfaceOnlyWhatTheBusCarries) {
    can_frame in{};
    in.can_id = CAN_RTR_FLAG | 0x321;
    in.len = 2;
    in.data[0] = 0xAA;  // a remote frame's data bytes are not sent
    Frame f;
    ASSERT_TRUE(fromSocketFrame(in, f));
    // The length of a remote frame is kept, as it is the length being requested; only the data is
    // cleared.
    EXPECT_EQ(formatCompact(f), "321#R2");
    EXPECT_EQ(f.data[0], 0);

    in = {};
    in.can_id = CAN_ERR_FLAG | CAN_ERR_BUSOFF;
    in.len = CAN_ERR_DLC;
    EXPECT_FALSE(fromSocketFrame(in, f)) << "error frames stay on the interface";
    in = {};
    // Nine is the first length above the eight bytes of a classic frame, so it tests the limit
    // itself.
    in.can_id = 0x123;
    in.len = 9;
    EXPECT_FALSE(fromSocketFrame(in, f)) << "no classic frame has 9 bytes";
}

TEST(BridgeFrame, ErrorFramesKeepClassesAndBytes) {
    const Frame e = errorFrame({0x10, 0, 88}, {0x12, 0, 96});
    const can_frame out = toSocketFrame(e);
    // CAN_ERR_CNT tells the reader that bytes 6 and 7 hold the error counters. The helper's error
    // frame carries it, and the conversion must pass it on with the class bits.
    EXPECT_EQ(out.can_id, CAN_ERR_FLAG | CAN_ERR_CRTL | CAN_ERR_CNT);
    EXPECT_EQ(out.len, CAN_ERR_DLC);
    EXPECT_EQ(out.data[1], CAN_ERR_CRTL_TX_WARNING);
    EXPECT_EQ(out.data[6], 96);
}
