// The public header from C++: C linkage types, packed standard-layout records
// with the offsets callers share with us by pointer.
#include "dualcan.h"

#include <cstddef>
#include <type_traits>

namespace {

// Standard layout makes offsetof well defined, and trivial copyability lets records be copied as
// raw bytes. An alignment of 1 holds for a record with 32-bit fields only if it is packed, which
// also means a caller's pointer may have any address.
template <typename Record>
constexpr bool plainPackedRecord() {
    return std::is_standard_layout_v<Record> && std::is_trivially_copyable_v<Record> && alignof(Record) == 1;
}
static_assert(plainPackedRecord<InitConfig>() && plainPackedRecord<CanFrame>() && plainPackedRecord<BoardInfo>() &&
              plainPackedRecord<ErrorInfo>() && plainPackedRecord<RangeFilter>());

static_assert(sizeof(InitConfig) == 16 && offsetof(InitConfig, acceptMask) == 4 &&
              offsetof(InitConfig, reserved) == 8 && offsetof(InitConfig, filterMode) == 12 &&
              offsetof(InitConfig, timingHigh) == 13 && offsetof(InitConfig, timingLow) == 14 &&
              offsetof(InitConfig, workMode) == 15);
// The offsets also fix the field sizes: data runs from 13 up to spare at 21, which leaves 8 bytes,
// and spare fills the last 3 of the 24.
static_assert(sizeof(CanFrame) == 24 && offsetof(CanFrame, stamp) == 4 && offsetof(CanFrame, stampValid) == 8 &&
              offsetof(CanFrame, sendMode) == 9 && offsetof(CanFrame, remote) == 10 &&
              offsetof(CanFrame, extended) == 11 && offsetof(CanFrame, length) == 12 &&
              offsetof(CanFrame, data) == 13 && offsetof(CanFrame, spare) == 21);
// The size is only a lower bound, so typeText or what follows it may grow, while every offset up
// to 31 stays fixed. serialText has the 20 bytes from 11 to 30.
static_assert(offsetof(BoardInfo, firmwareVersion) == 2 && offsetof(BoardInfo, driverVersion) == 4 &&
              offsetof(BoardInfo, interfaceVersion) == 6 && offsetof(BoardInfo, irqNumber) == 8 &&
              offsetof(BoardInfo, channelCount) == 10 && offsetof(BoardInfo, serialText) == 11 &&
              offsetof(BoardInfo, typeText) == 31 && sizeof(BoardInfo) >= 36);
static_assert(sizeof(ErrorInfo) == 8 && offsetof(ErrorInfo, detail) == 4);
static_assert(sizeof(RangeFilter) == 12 && offsetof(RangeFilter, firstId) == 4 &&
              offsetof(RangeFilter, lastId) == 8);

// The signatures callers rely on, as the header's pointer types, and each
// function of the list with its type and its count of 32-bit arguments.
using u32 = uint32_t;
// is_same_v accepts no conversions, so a changed return type, a lost const or a different integer
// signedness stops the build.
static_assert(std::is_same_v<VCI_OpenDeviceFn, u32(DUALCAN_CALL*)(u32, u32, u32)>);
static_assert(std::is_same_v<VCI_CloseDeviceFn, u32(DUALCAN_CALL*)(u32, u32)>);
static_assert(std::is_same_v<VCI_InitCANFn, u32(DUALCAN_CALL*)(u32, u32, u32, const InitConfig*)>);
static_assert(std::is_same_v<VCI_SetReferenceFn, u32(DUALCAN_CALL*)(u32, u32, u32, u32, void*)>);
static_assert(std::is_same_v<VCI_StartCANFn, u32(DUALCAN_CALL*)(u32, u32, u32)>);
static_assert(std::is_same_v<VCI_ResetCANFn, u32(DUALCAN_CALL*)(u32, u32, u32)>);
static_assert(std::is_same_v<VCI_TransmitFn, u32(DUALCAN_CALL*)(u32, u32, u32, const CanFrame*, u32)>);
// The last argument is the one signed integer among these signatures; turning it into u32 would
// fail here.
static_assert(std::is_same_v<VCI_ReceiveFn, u32(DUALCAN_CALL*)(u32, u32, u32, CanFrame*, u32, int32_t)>);
static_assert(std::is_same_v<VCI_GetReceiveNumFn, u32(DUALCAN_CALL*)(u32, u32, u32)>);
static_assert(std::is_same_v<VCI_ClearBufferFn, u32(DUALCAN_CALL*)(u32, u32, u32)>);
static_assert(std::is_same_v<VCI_ReadBoardInfoFn, u32(DUALCAN_CALL*)(u32, u32, BoardInfo*)>);
static_assert(std::is_same_v<VCI_ReadErrInfoFn, u32(DUALCAN_CALL*)(u32, u32, u32, ErrorInfo*)>);
static_assert(std::is_same_v<VCI_ReadCANStatusFn, u32(DUALCAN_CALL*)(u32, u32, u32, void*)>);
static_assert(std::is_same_v<VCI_GetReferenceFn, u32(DUALCAN_CALL*)(u32, u32, u32, u32, void*)>);

// Left undefined on purpose: a type that is not a function pointer of the form below gives a
// compile error instead of a count.
template <typename Fn>
struct ArgumentWords;
template <typename... Args>
struct ArgumentWords<u32(DUALCAN_CALL*)(Args...)> {
    // Counts parameters, not bytes, so a pointer adds one whatever its width: VCI_Transmit gives 5
    // and VCI_Receive 6.
    static constexpr u32 value = sizeof...(Args);
};
// Each expansion ends in its own semicolon, since the list puts no separator between entries. The
// function name appears only inside decltype, which is not evaluated, so these checks need no
// definition to link against.
#define TYPED(name, words)                                                \
    static_assert(std::is_same_v<decltype(&VCI_##name), VCI_##name##Fn>); \
    static_assert(ArgumentWords<VCI_##name##Fn>::value == (words));
// Runs both checks for each entry, so a function added to the list is covered here without an
// edit, provided its pointer type and word count agree.
DUALCAN_FUNCTIONS(TYPED)
#undef TYPED

static_assert(ERR_IDENTIFY_WRITE == 0x0200u && ERR_NOT_OPEN == 0x0400u && ERR_BAD_CHANNEL == 0x1000u &&
              ERR_WRITE_FAILED == 0x4000u);

}  // namespace
