// Arguments every exported function must survive: device indices outside the
// table, null record pointers, and the shared link and channel checks.
#include <cstring>
#include <functional>

#include "api_support.h"
#include "device/device_table.h"

namespace {
using namespace api_test;

// Records handed to the calls below, filled with a pattern that must survive.
struct Records {
    InitConfig init;
    CanFrame frames[4];
    BoardInfo board;
    ErrorInfo error;
    RangeFilter range;
    uint32_t timing;
    uint16_t status;
    uint8_t canStatus[16];
};

Records patterned() {
    Records r;
    // A nonzero pattern also catches a function that zeroes its output record before it refuses
    // the call.
    std::memset(&r, 0x6B, sizeof r);
    return r;
}

using Call = std::function<uint32_t(uint32_t index, Records&)>;

// Device type and, where there is one, channel 0 are fixed, so only the index varies between
// calls. SetReference is listed twice because its record depends on the reference type: type 0 is
// handed the timing word, type 1 the range filter.
const std::vector<std::pair<const char*, Call>> ALL_FUNCTIONS = {
    {"OpenDevice", [](uint32_t i, Records&) { return VCI_OpenDevice(DEVICE_TYPE, i, 0); }},
    {"CloseDevice", [](uint32_t i, Records&) { return VCI_CloseDevice(DEVICE_TYPE, i); }},
    {"InitCAN", [](uint32_t i, Records& r) { return VCI_InitCAN(DEVICE_TYPE, i, 0, &r.init); }},
    {"SetReference0", [](uint32_t i, Records& r) { return VCI_SetReference(DEVICE_TYPE, i, 0, 0, &r.timing); }},
    {"SetReference1", [](uint32_t i, Records& r) { return VCI_SetReference(DEVICE_TYPE, i, 0, 1, &r.range); }},
    {"StartCAN", [](uint32_t i, Records&) { return VCI_StartCAN(DEVICE_TYPE, i, 0); }},
    {"ResetCAN", [](uint32_t i, Records&) { return VCI_ResetCAN(DEVICE_TYPE, i, 0); }},
    {"Transmit", [](uint32_t i, Records& r) { return VCI_Transmit(DEVICE_TYPE, i, 0, r.frames, 4); }},
    {"Receive", [](uint32_t i, Records& r) { return VCI_Receive(DEVICE_TYPE, i, 0, r.frames, 4, 0); }},
    {"GetReceiveNum", [](uint32_t i, Records&) { return VCI_GetReceiveNum(DEVICE_TYPE, i, 0); }},
    {"ClearBuffer", [](uint32_t i, Records&) { return VCI_ClearBuffer(DEVICE_TYPE, i, 0); }},
    {"ReadBoardInfo", [](uint32_t i, Records& r) { return VCI_ReadBoardInfo(DEVICE_TYPE, i, &r.board); }},
    {"ReadErrInfo", [](uint32_t i, Records& r) { return VCI_ReadErrInfo(DEVICE_TYPE, i, 0, &r.error); }},
    {"ReadCANStatus", [](uint32_t i, Records& r) { return VCI_ReadCANStatus(DEVICE_TYPE, i, 0, r.canStatus); }},
    {"GetReference", [](uint32_t i, Records& r) { return VCI_GetReference(DEVICE_TYPE, i, 0, 11, &r.status); }},
};

TEST(DeviceIndex, OutsideTheTableEveryFunctionReturnsZeroAndTouchesNothing) {
    openOk(0);  // slot 0 open and ready, so a wrapped index would find live state
    // Wire channel 1 is API channel 0, so this frame waits in the ring that the Receive and
    // ClearBuffer entries would touch if their index wrapped to 0.
    deliver(0, {dataRecord(1, 1)});
    fakeReset();
    // Taken modulo 16, both 16 and 0x80000000 would land on the open slot 0, 17 on slot 1 and
    // 0xFFFFFFFF on slot 15. As signed numbers the last two are negative, so a signed check of the
    // upper bound alone would let them through.
    for (uint32_t index : {16u, 17u, 0x80000000u, 0xFFFFFFFFu}) {
        for (const auto& [name, call] : ALL_FUNCTIONS) {
            SCOPED_TRACE(testing::Message() << name << " index " << index);
            Records r = patterned();
            Records before;
            // A byte copy carries the padding along, which plain assignment need not do, and the
            // memcmp below compares padding too.
            std::memcpy(&before, &r, sizeof r);
            EXPECT_EQ(call(index, r), 0u);
            EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
        }
    }
    EXPECT_TRUE(fakeCalls().empty());
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 0), 1u);
    // A bad index has no slot of its own, and the failure must not be recorded in slot 0 instead.
    EXPECT_EQ(readErr(0, 0).code, 0u);
}

TEST(NullRecord, ReturnsZeroWithoutWritingOrSending) {
    openOk(0);
    deliver(0, {dataRecord(1, 1)});
    fakeReset();
    EXPECT_EQ(VCI_InitCAN(DEVICE_TYPE, 0, 0, nullptr), 0u);
    EXPECT_EQ(VCI_SetReference(DEVICE_TYPE, 0, 0, 0, nullptr), 0u);
    EXPECT_EQ(VCI_SetReference(DEVICE_TYPE, 0, 0, 1, nullptr), 0u);
    EXPECT_EQ(VCI_Transmit(DEVICE_TYPE, 0, 0, nullptr, 3), 0u);
    EXPECT_EQ(VCI_Receive(DEVICE_TYPE, 0, 0, nullptr, 4, 0), 0u);
    EXPECT_EQ(VCI_ReadBoardInfo(DEVICE_TYPE, 0, nullptr), 0u);
    EXPECT_EQ(VCI_ReadErrInfo(DEVICE_TYPE, 0, 0, nullptr), 0u);
    EXPECT_EQ(VCI_GetReference(DEVICE_TYPE, 0, 0, 11, nullptr), 0u);
    // Calls that read no record do not need one.
    EXPECT_EQ(VCI_SetReference(DEVICE_TYPE, 0, 0, 2, nullptr), 1u);
    EXPECT_EQ(VCI_ReadCANStatus(DEVICE_TYPE, 0, 0, nullptr), 1u);
    // The same null record that device type 4 was refused for above is accepted with type 21.
    EXPECT_EQ(VCI_InitCAN(21, 0, 0, nullptr), 1u);
    EXPECT_TRUE(fakePackets(0).empty());
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 0), 1u);  // the frame was not consumed
    EXPECT_EQ(dualcan::deviceSlot(0)->channels[0].frameCapacity.load(), 0u);
}

// The five channel functions share their first checks: link, then channel.
const std::vector<std::pair<const char*, std::function<uint32_t(uint32_t channel)>>> CHANNEL_FUNCTIONS = {
    {"InitCAN",
     [](uint32_t ch) {
         const InitConfig c{};
         return VCI_InitCAN(DEVICE_TYPE, 0, ch, &c);
     }},
    {"SetReference",
     [](uint32_t ch) {
         uint32_t v = 0x00060003;
         return VCI_SetReference(DEVICE_TYPE, 0, ch, 0, &v);
     }},
    {"StartCAN", [](uint32_t ch) { return VCI_StartCAN(DEVICE_TYPE, 0, ch); }},
    {"ResetCAN", [](uint32_t ch) { return VCI_ResetCAN(DEVICE_TYPE, 0, ch); }},
    {"Transmit",
     [](uint32_t ch) {
         const CanFrame f{};
         return VCI_Transmit(DEVICE_TYPE, 0, ch, &f, 1);
     }},
};

// Indexes the slot's channels without a check, so only 0 and 1 may be passed, not the bad channel
// numbers under test.
uint32_t channelCode(uint32_t channel) {
    return dualcan::deviceSlot(0)->channels[channel].errorInfo.code.load();
}

TEST(SharedChecks, ClosedDeviceFailsFirstWithNotOpenInChannelZero) {
    for (const auto& [name, call] : CHANNEL_FUNCTIONS) {
        // Channel 2 fails both checks, so ERR_NOT_OPEN shows that the link is checked first;
        // channel 1 shows that the code goes to channel 0 even when another valid channel was
        // named.
        for (uint32_t channel : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << name << " channel " << channel);
            // Without this, the code left by the previous call would satisfy the check even if the
            // next call recorded nothing.
            dualcan::deviceSlot(0)->channels[0].errorInfo.clearAll();
            EXPECT_EQ(call(channel), 0u);
            EXPECT_EQ(channelCode(0), ERR_NOT_OPEN);
            EXPECT_EQ(channelCode(1), 0u);
        }
    }
    EXPECT_TRUE(fakeCalls().empty());
}

TEST(SharedChecks, BadChannelOnOpenDeviceRecordsInChannelZeroOnly) {
    openOk(0);
    fakeReset();
    for (const auto& [name, call] : CHANNEL_FUNCTIONS) {
        // 2 is the first number past the two channels; 0xFFFFFFFF is -1 when read as signed and
        // would pass a signed comparison with 2.
        for (uint32_t channel : {2u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << name << " channel " << channel);
            dualcan::deviceSlot(0)->channels[0].errorInfo.clearAll();
            EXPECT_EQ(call(channel), 0u);
            EXPECT_EQ(channelCode(0), ERR_BAD_CHANNEL);
            EXPECT_EQ(channelCode(1), 0u);
        }
    }
    EXPECT_TRUE(fakePackets(0).empty());
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 1), 1u);  // the link stayed up
}

}  // namespace
