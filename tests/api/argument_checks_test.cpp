// Arguments every exported function must survive: device indices outside the
// table and null record pointers (one table of every function), and the
// shared link and channel checks.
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

// Every exported function, once per way of calling it, with the result a
// null record gives on an open device (NO_RECORD: it takes none). A call
// given no Records passes null for its record.
constexpr uint32_t NO_RECORD = 2;
struct Row {
    const char* name;
    std::function<uint32_t(uint32_t index, Records* r)> call;
    uint32_t withNull;
};

const Row EVERY_FUNCTION[] = {
    {"OpenDevice", [](uint32_t i, Records*) { return VCI_OpenDevice(DEVICE_TYPE, i, 0); }, NO_RECORD},
    {"CloseDevice", [](uint32_t i, Records*) { return VCI_CloseDevice(DEVICE_TYPE, i); }, NO_RECORD},
    {"InitCAN", [](uint32_t i, Records* r) { return VCI_InitCAN(DEVICE_TYPE, i, 0, r ? &r->init : nullptr); }, 0},
    // Types 20 and 21 change nothing, so they need no record either.
    {"InitCAN type 21", [](uint32_t i, Records* r) { return VCI_InitCAN(21, i, 0, r ? &r->init : nullptr); }, 1},
    {"SetReference0",
     [](uint32_t i, Records* r) { return VCI_SetReference(DEVICE_TYPE, i, 0, 0, r ? &r->timing : nullptr); }, 0},
    {"SetReference1",
     [](uint32_t i, Records* r) { return VCI_SetReference(DEVICE_TYPE, i, 0, 1, r ? &r->range : nullptr); }, 0},
    {"SetReference2",
     [](uint32_t i, Records* r) { return VCI_SetReference(DEVICE_TYPE, i, 0, 2, r ? &r->timing : nullptr); }, 1},
    {"StartCAN", [](uint32_t i, Records*) { return VCI_StartCAN(DEVICE_TYPE, i, 0); }, NO_RECORD},
    {"ResetCAN", [](uint32_t i, Records*) { return VCI_ResetCAN(DEVICE_TYPE, i, 0); }, NO_RECORD},
    {"Transmit", [](uint32_t i, Records* r) { return VCI_Transmit(DEVICE_TYPE, i, 0, r ? r->frames : nullptr, 4); }, 0},
    {"Receive",
     [](uint32_t i, Records* r) { return VCI_Receive(DEVICE_TYPE, i, 0, r ? r->frames : nullptr, 4, 0); }, 0},
    {"GetReceiveNum", [](uint32_t i, Records*) { return VCI_GetReceiveNum(DEVICE_TYPE, i, 0); }, NO_RECORD},
    {"ClearBuffer", [](uint32_t i, Records*) { return VCI_ClearBuffer(DEVICE_TYPE, i, 0); }, NO_RECORD},
    {"ReadBoardInfo", [](uint32_t i, Records* r) { return VCI_ReadBoardInfo(DEVICE_TYPE, i, r ? &r->board : nullptr); },
     0},
    {"ReadErrInfo", [](uint32_t i, Records* r) { return VCI_ReadErrInfo(DEVICE_TYPE, i, 0, r ? &r->error : nullptr); },
     0},
    // Reports nothing, so it never looks at its record.
    {"ReadCANStatus",
     [](uint32_t i, Records* r) { return VCI_ReadCANStatus(DEVICE_TYPE, i, 0, r ? r->canStatus : nullptr); }, 1},
    {"GetReference",
     [](uint32_t i, Records* r) { return VCI_GetReference(DEVICE_TYPE, i, 0, 11, r ? &r->status : nullptr); }, 0},
};

// Slot 0 open with one frame waiting and the host library's record cleared:
// a call that reached it, through a wrapped index or a null record, would
// leave a trace here.
void openWithOneFrame() {
    openOk(0);
    deliver(0, {dataRecord(1, 1)});
    fakeReset();
}

void expectSlotZeroUntouched() {
    const dualcan::DeviceSlot& slot = *dualcan::deviceSlot(0);
    EXPECT_TRUE(fakeCalls().empty()) << "a call reached the host library";
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 0), 1u);  // the frame was not consumed
    EXPECT_TRUE(slot.linkUp.load());
    EXPECT_EQ(readErr(0, 0).code, 0u);
    EXPECT_EQ(slot.channels[0].range.lastId.load(), 0u);
    EXPECT_EQ(slot.channels[0].frameCapacity.load(), 0u);
}

TEST(DeviceIndex, OutsideTheTableEveryFunctionReturnsZeroAndTouchesNothing) {
    openWithOneFrame();
    for (uint32_t index : {16u, 17u, 0x100u, 0x10000u, 0x80000000u, 0xFFFFFFFFu}) {
        for (const Row& row : EVERY_FUNCTION) {
            SCOPED_TRACE(testing::Message() << row.name << " index " << index);
            Records r = patterned();
            Records before;
            std::memcpy(&before, &r, sizeof r);
            EXPECT_EQ(row.call(index, &r), 0u);
            EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
        }
    }
    expectSlotZeroUntouched();
}

TEST(NullRecord, ReturnsZeroWithoutWritingOrSendingUnlessTheCallReadsNoRecord) {
    openWithOneFrame();
    for (const Row& row : EVERY_FUNCTION) {
        if (row.withNull == NO_RECORD) continue;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(0, nullptr), row.withNull);
    }
    expectSlotZeroUntouched();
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
