// Every exported function refuses a device index outside the table and a
// null record it would have to read or write: result 0, nothing touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/device_table.h"
#include "dualcan.h"
#include "fake_host.h"
#include "support/uplink_records.h"

namespace {

using testing_support::uplinkBytes;
using testing_support::uplinkRecord;

// Every exported function is wrapped in a row that takes a device index and an untyped record
// pointer, so one loop can drive functions with different signatures. The fixture leaves device 0
// open with a known state, each test runs its rows against bad arguments, and a shared check then
// looks inside slot 0 for any change. The device test fills its record with this byte first; a
// zero fill would hide a function that merely cleared the record.
constexpr uint8_t SENTINEL = 0xA5;

struct Row {
    const char* name;
    // Rows whose function takes no record ignore the second argument. The other arguments are
    // fixed inside each lambda, so only the index and the record vary.
    std::function<uint32_t(uint32_t deviceIndex, void* record)> call;
};

const std::vector<Row>& everyFunction() {
    // Built once, on the first call, and returned by reference. A newly exported function is
    // covered only once it has a row here, and also one in recordFunctions() if it uses its
    // record.
    static const std::vector<Row> rows = {
        {"VCI_OpenDevice", [](uint32_t d, void*) { return VCI_OpenDevice(4, d, 0); }},
        {"VCI_CloseDevice", [](uint32_t d, void*) { return VCI_CloseDevice(4, d); }},
        {"VCI_InitCAN", [](uint32_t d, void* r) { return VCI_InitCAN(4, d, 0, static_cast<InitConfig*>(r)); }},
        {"VCI_SetReference", [](uint32_t d, void* r) { return VCI_SetReference(4, d, 0, 1, r); }},
        {"VCI_StartCAN", [](uint32_t d, void*) { return VCI_StartCAN(4, d, 0); }},
        {"VCI_ResetCAN", [](uint32_t d, void*) { return VCI_ResetCAN(4, d, 0); }},
        {"VCI_Transmit", [](uint32_t d, void* r) { return VCI_Transmit(4, d, 0, static_cast<CanFrame*>(r), 1); }},
        {"VCI_Receive", [](uint32_t d, void* r) { return VCI_Receive(4, d, 0, static_cast<CanFrame*>(r), 1, 0); }},
        {"VCI_GetReceiveNum", [](uint32_t d, void*) { return VCI_GetReceiveNum(4, d, 0); }},
        {"VCI_ClearBuffer", [](uint32_t d, void*) { return VCI_ClearBuffer(4, d, 0); }},
        {"VCI_ReadBoardInfo", [](uint32_t d, void* r) { return VCI_ReadBoardInfo(4, d, static_cast<BoardInfo*>(r)); }},
        {"VCI_ReadErrInfo", [](uint32_t d, void* r) { return VCI_ReadErrInfo(4, d, 0, static_cast<ErrorInfo*>(r)); }},
        {"VCI_ReadCANStatus", [](uint32_t d, void* r) { return VCI_ReadCANStatus(4, d, 0, r); }},
        {"VCI_GetReference", [](uint32_t d, void* r) { return VCI_GetReference(4, d, 0, 11, r); }},
    };
    return rows;
}

// The functions of everyFunction() that read or write their record.
const std::vector<Row>& recordFunctions() {
    // VCI_SetReference has two rows so that types 0 and 1 are both tried with null. Transmit and
    // Receive ask for one frame, which makes the null record one they would have to use.
    // VCI_ReadCANStatus also takes a pointer but has no row, so its answer to null is not checked.
    static const std::vector<Row> rows = {
        {"VCI_InitCAN", [](uint32_t d, void* r) { return VCI_InitCAN(4, d, 0, static_cast<InitConfig*>(r)); }},
        {"VCI_SetReference type 0", [](uint32_t d, void* r) { return VCI_SetReference(4, d, 0, 0, r); }},
        {"VCI_SetReference type 1", [](uint32_t d, void* r) { return VCI_SetReference(4, d, 0, 1, r); }},
        {"VCI_Transmit", [](uint32_t d, void* r) { return VCI_Transmit(4, d, 0, static_cast<CanFrame*>(r), 1); }},
        {"VCI_Receive", [](uint32_t d, void* r) { return VCI_Receive(4, d, 0, static_cast<CanFrame*>(r), 1, 0); }},
        {"VCI_ReadBoardInfo", [](uint32_t d, void* r) { return VCI_ReadBoardInfo(4, d, static_cast<BoardInfo*>(r)); }},
        {"VCI_ReadErrInfo", [](uint32_t d, void* r) { return VCI_ReadErrInfo(4, d, 0, static_cast<ErrorInfo*>(r)); }},
        {"VCI_GetReference", [](uint32_t d, void* r) { return VCI_GetReference(4, d, 0, 11, r); }},
    };
    return rows;
}

// Device 0 open, with one frame waiting on channel 0 and the call record
// cleared, so a call that reached slot 0 would leave a trace.
class ArgumentChecks : public ::testing::Test {
protected:
    void SetUp() override {
        fakeReset();
        ASSERT_EQ(VCI_OpenDevice(4, 0, 0), 1u);
        const auto bytes = uplinkBytes({uplinkRecord(0x123, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 1, 0)});
        fakeQueueUplink(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
        // The queued bytes reach the ring through another thread, so the count below means nothing
        // until they have been drained.
        ASSERT_TRUE(fakeWaitDrained(0, 5000));
        ASSERT_EQ(VCI_GetReceiveNum(4, 0, 0), 1u);
        // The open itself calls the host library. Without this second reset those calls would fail
        // the zero-call check in expectSlotZeroUntouched().
        fakeReset();
    }

    // Looks at the slot directly instead of asking the functions under test. The waiting frame
    // catches a stray receive or clear, since either would lower the count from 1, and linkUp
    // catches a stray close.
    void expectSlotZeroUntouched() {
        const dualcan::DeviceSlot& slot = *dualcan::deviceSlot(0);
        EXPECT_EQ(fakeCalls().size(), 0u) << "a call reached the host library";
        EXPECT_EQ(slot.channels[0].ring.count(), 1u);
        EXPECT_TRUE(slot.linkUp.load());
        EXPECT_EQ(slot.channels[0].errorInfo.code.load(), 0u);
        EXPECT_EQ(slot.channels[0].range.lastId.load(), 0u);
    }
};

TEST_F(ArgumentChecks, DeviceIndexOutsideTheTableFailsWithoutTouchingTheRecord) {
    // 16 is the first index past the table. 0x100 and 0x10000 become 0 if cut to 8 or 16 bits and
    // would then land on the open slot 0; 0xFFFFFFFF is -1 when taken as signed and would pass a
    // signed "less than 16" test.
    for (uint32_t deviceIndex : {16u, 17u, 0x100u, 0x10000u, 0xFFFFFFFFu}) {
        for (const Row& row : everyFunction()) {
            SCOPED_TRACE(std::string(row.name) + " device " + std::to_string(deviceIndex));
            alignas(8) uint8_t record[128];
            std::memset(record, SENTINEL, sizeof record);
            EXPECT_EQ(row.call(deviceIndex, record), 0u);
            // Scans all 128 bytes, not just the size of one record, so a write beyond a 24-byte
            // CanFrame shows as well.
            const bool untouched = std::all_of(record, record + sizeof record, [](uint8_t b) { return b == SENTINEL; });
            EXPECT_TRUE(untouched);
        }
    }
    // One check after all 70 calls (5 indices, 14 rows) is enough, because a trace left by any of
    // them would remain.
    expectSlotZeroUntouched();
}

TEST_F(ArgumentChecks, NullRecordFailsOnAnOpenDevice) {
    for (const Row& row : recordFunctions()) {
        SCOPED_TRACE(row.name);
        // Device 0 is open here, so a result of 0 cannot be the answer for a closed device.
        EXPECT_EQ(row.call(0, nullptr), 0u);
    }
    expectSlotZeroUntouched();
}

}  // namespace
