// The public header from C++: C linkage types, packed standard-layout records
// with the offsets callers share with us by pointer.
#include "dualcan.h"

#include <cstddef>
#include <type_traits>

namespace {

// The layouts, signatures and error values are checked again as a C++ compiler sees them, since
// callers in either language share the same binary records. All of it is static_assert, so a
// mismatch stops the build and nothing runs. The template covers the general properties of a
// record; the assertions after it pin individual offsets and exact function types.
template <typename Record>
constexpr bool plainPackedRecord() {
    // Standard layout makes offsetof well defined, trivial copying allows the records to be moved
    // as raw bytes, and an alignment of 1 rules out padding and lets a record sit at any address.
    return std::is_standard_layout_v<Record> && std::is_trivially_copyable_v<Record> && alignof(Record) == 1;
}
static_assert(plainPackedRecord<InitConfig>() && plainPackedRecord<CanFrame>() && plainPackedRecord<BoardInfo>() &&
              plainPackedRecord<ErrorInfo>() && plainPackedRecord<RangeFilter>());

// Size and alignment alone would not notice two of the single bytes at 12 to 15 changing places,
// so each has its own offset check.
static_assert(sizeof(InitConfig) == 16 && offsetof(InitConfig, acceptMask) == 4 &&
              offsetof(InitConfig, reserved) == 8 && offsetof(InitConfig, filterMode) == 12 &&
              offsetof(InitConfig, timingHigh) == 13 && offsetof(InitConfig, timingLow) == 14 &&
              offsetof(InitConfig, workMode) == 15);
// A byte added before data would move it from 13 to 14 and fail here, even if spare shrank to keep
// the total at 24.
static_assert(sizeof(CanFrame) == 24 && offsetof(CanFrame, stamp) == 4 && offsetof(CanFrame, stampValid) == 8 &&
              offsetof(CanFrame, sendMode) == 9 && offsetof(CanFrame, remote) == 10 &&
              offsetof(CanFrame, extended) == 11 && offsetof(CanFrame, length) == 12 &&
              offsetof(CanFrame, data) == 13 && offsetof(CanFrame, spare) == 21);
// With no padding, each offset also fixes the width of the field before it: irqNumber at 8 and
// channelCount at 10 leave irqNumber two bytes.
static_assert(offsetof(BoardInfo, firmwareVersion) == 2 && offsetof(BoardInfo, driverVersion) == 4 &&
              offsetof(BoardInfo, interfaceVersion) == 6 && offsetof(BoardInfo, irqNumber) == 8 &&
              offsetof(BoardInfo, channelCount) == 10 && offsetof(BoardInfo, serialText) == 11 &&
              offsetof(BoardInfo, typeText) == 31 && sizeof(BoardInfo) >= 36);
static_assert(sizeof(ErrorInfo) == 8 && offsetof(ErrorInfo, detail) == 4);
static_assert(sizeof(RangeFilter) == 12 && offsetof(RangeFilter, firstId) == 4 &&
              offsetof(RangeFilter, lastId) == 8);

using u32 = uint32_t;
// decltype of a function name gives its exact type. A test call would be weaker, because implicit
// conversions would hide a parameter that changed from uint32_t to int.
static_assert(std::is_same_v<decltype(VCI_OpenDevice), u32 DUALCAN_CALL(u32, u32, u32)>);
static_assert(std::is_same_v<decltype(VCI_CloseDevice), u32 DUALCAN_CALL(u32, u32)>);
// The const belongs to the pointed-to record and so to the function type; dropping it fails here,
// and would stop callers from passing a const record.
static_assert(std::is_same_v<decltype(VCI_InitCAN), u32 DUALCAN_CALL(u32, u32, u32, const InitConfig*)>);
static_assert(std::is_same_v<decltype(VCI_SetReference), u32 DUALCAN_CALL(u32, u32, u32, u32, void*)>);
static_assert(std::is_same_v<decltype(VCI_StartCAN), u32 DUALCAN_CALL(u32, u32, u32)>);
static_assert(std::is_same_v<decltype(VCI_ResetCAN), u32 DUALCAN_CALL(u32, u32, u32)>);
static_assert(std::is_same_v<decltype(VCI_Transmit), u32 DUALCAN_CALL(u32, u32, u32, const CanFrame*, u32)>);
// int32_t and uint32_t convert silently in a call but are different types here, so the sign of the
// last parameter is pinned.
static_assert(std::is_same_v<decltype(VCI_Receive), u32 DUALCAN_CALL(u32, u32, u32, CanFrame*, u32, int32_t)>);
static_assert(std::is_same_v<decltype(VCI_GetReceiveNum), u32 DUALCAN_CALL(u32, u32, u32)>);
static_assert(std::is_same_v<decltype(VCI_ClearBuffer), u32 DUALCAN_CALL(u32, u32, u32)>);
static_assert(std::is_same_v<decltype(VCI_ReadBoardInfo), u32 DUALCAN_CALL(u32, u32, BoardInfo*)>);
static_assert(std::is_same_v<decltype(VCI_ReadErrInfo), u32 DUALCAN_CALL(u32, u32, u32, ErrorInfo*)>);
static_assert(std::is_same_v<decltype(VCI_ReadCANStatus), u32 DUALCAN_CALL(u32, u32, u32, void*)>);
static_assert(std::is_same_v<decltype(VCI_GetReference), u32 DUALCAN_CALL(u32, u32, u32, u32, void*)>);

static_assert(ERR_IDENTIFY_WRITE == 0x0200u && ERR_NOT_OPEN == 0x0400u && ERR_BAD_CHANNEL == 0x1000u &&
              ERR_WRITE_FAILED == 0x4000u);

}  // namespace
