// The adapter's error state as the error frames the bridge writes.
#include <gtest/gtest.h>
#include <linux/can/error.h>

#include "bridge/bridge_error_frame.h"

using namespace cli;

namespace {
// Compares two successive error states of the adapter and checks which kernel error frame, if any,
// the change produces. The helper builds a state from status, receive counter and transmit
// counter, in that order, plus a bus-off mark that is kept apart from the status. The tests cover
// changes that yield a frame, changes that yield none, and how a state is put together from the
// raw values the library reports.
AdapterErrorState state(uint8_t status, uint8_t rx, uint8_t tx, bool busOff = false) {
    AdapterErrorState s;
    s.errors = {status, rx, tx};
    s.busOff = busOff;
    return s;
}
}  // namespace

TEST(BridgeErrorFrame, ChangesBecomeKernelErrorFrames) {
    const struct {
        AdapterErrorState before, now;
        canid_t id;  // without CAN_ERR_FLAG
        uint8_t data[8];
    } cases[] = {
        // A receiver of frames at another bit rate: bus error, protocol violation unspecified.
        {state(0, 0, 0), state(0x10, 2, 0), CAN_ERR_PROT | CAN_ERR_BUSERROR, {0, 0, 0, 0, 0, 0, 0, 2}},
        // A sender no one acknowledges.
        {state(0, 0, 0), state(0x10, 0, 8), CAN_ERR_PROT | CAN_ERR_BUSERROR | CAN_ERR_ACK, {0, 0, 0, 0, 0, 0, 8, 0}},
        {state(0x10, 0, 88), state(0x12, 0, 96), CAN_ERR_CRTL, {0, CAN_ERR_CRTL_TX_WARNING, 0, 0, 0, 0, 96, 0}},
        {state(0x12, 130, 0), state(0x13, 130, 0), CAN_ERR_CRTL, {0, CAN_ERR_CRTL_RX_PASSIVE, 0, 0, 0, 0, 0, 130}},
        {state(0, 0, 0), state(0x80, 0, 0), CAN_ERR_CRTL, {0, CAN_ERR_CRTL_RX_OVERFLOW}},
        {state(0x13, 0, 128), state(0, 0, 90), CAN_ERR_CRTL, {0, CAN_ERR_CRTL_ACTIVE, 0, 0, 0, 0, 90, 0}},
        // Bus-off from the status flags, and the restart after it.
        {state(0x13, 0, 128), state(0x13, 0, 255, true), CAN_ERR_BUSOFF, {0, 0, 0, 0, 0, 0, 255, 0}},
        {state(0x13, 0, 255, true), state(0, 0, 0), CAN_ERR_CRTL | CAN_ERR_RESTARTED, {0, CAN_ERR_CRTL_ACTIVE}},
    };
    // In the expected bytes the transmit counter stands in byte 6 and the receive counter in byte
    // 7, the reverse of the argument order of state(). For state(0x10, 0, 8) the 8 is therefore
    // found in byte 6.
    for (const auto& c : cases) {
        can_frame f{};
        ASSERT_TRUE(socketErrorFrame(c.before, c.now, f)) << std::hex << c.id;
        EXPECT_EQ(f.can_id, CAN_ERR_FLAG | c.id);
        EXPECT_EQ(f.len, CAN_ERR_DLC);
        // All eight bytes are compared, so those a case leaves out must be zero.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(f.data[i], c.data[i]) << std::hex << c.id << " byte " << i;
    }
}

TEST(BridgeErrorFrame, CountersAloneAreNoEvent) {
    can_frame f{};
    // The status is the same before and after; a transmit counter falling from 5 to 4 is not worth
    // a frame.
    EXPECT_FALSE(socketErrorFrame(state(0, 0, 5), state(0, 0, 4), f));
    EXPECT_FALSE(socketErrorFrame(state(0x10, 3, 0), state(0x10, 4, 0), f)) << "a bus error already reported";
}

TEST(BridgeErrorFrame, StateFromTheLibrary) {
    const uint8_t detail[4] = {0, 7, 9, 0};
    // The high byte 0x32 is the 50 of the load; the low byte 0x80 carries the bus-off bit, which
    // the 0x0020 used below lacks.
    const uint16_t busOffFlags = 0x3280;  // load 50 %, bus-off
    // Only the low byte of the first argument is kept as status: 0x0413 becomes 0x13. The counters
    // come from detail[1], receive, and detail[2], transmit.
    EXPECT_EQ(adapterErrorState(0x0413u, detail, busOffFlags, true), state(0x13, 7, 9, true));
    EXPECT_EQ(adapterErrorState(0x13u, detail, 0x0020, true), state(0x13, 7, 9, false));
    EXPECT_EQ(adapterErrorState(0x13u, detail, busOffFlags, false), state(0x13, 7, 9, false))
        << "no status from the adapter: no bus-off";
}
