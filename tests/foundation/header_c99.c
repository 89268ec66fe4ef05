/* The public header as strict C99: self-contained, every prototype with the
 * signature callers rely on, and the records laid out byte for byte. */
#include "dualcan.h"

/* Everything here is settled while compiling: record sizes and offsets, error values, and finally
   the function signatures. C99 has no static assertion, so a false condition gives the array type
   a size of -1, which the compiler must reject. The name becomes part of the typedef, so the error
   message shows which check failed. */
#define CHECK(cond, name) typedef char check_##name[(cond) ? 1 : -1]

CHECK(sizeof(InitConfig) == 16, init_config_size);
CHECK(offsetof(InitConfig, acceptCode) == 0 && offsetof(InitConfig, acceptMask) == 4 &&
          offsetof(InitConfig, reserved) == 8 && offsetof(InitConfig, filterMode) == 12 &&
          offsetof(InitConfig, timingHigh) == 13 && offsetof(InitConfig, timingLow) == 14 &&
          offsetof(InitConfig, workMode) == 15,
      init_config_offsets);
CHECK(sizeof(CanFrame) == 24, can_frame_size);
CHECK(offsetof(CanFrame, id) == 0 && offsetof(CanFrame, stamp) == 4 && offsetof(CanFrame, stampValid) == 8 &&
          offsetof(CanFrame, sendMode) == 9 && offsetof(CanFrame, remote) == 10 &&
          offsetof(CanFrame, extended) == 11 && offsetof(CanFrame, length) == 12 &&
          offsetof(CanFrame, data) == 13 && offsetof(CanFrame, spare) == 21,
      can_frame_offsets);
CHECK(offsetof(BoardInfo, hardwareVersion) == 0 && offsetof(BoardInfo, firmwareVersion) == 2 &&
          offsetof(BoardInfo, driverVersion) == 4 && offsetof(BoardInfo, interfaceVersion) == 6 &&
          offsetof(BoardInfo, irqNumber) == 8 && offsetof(BoardInfo, channelCount) == 10 &&
          offsetof(BoardInfo, serialText) == 11 && offsetof(BoardInfo, typeText) == 31,
      board_info_offsets);
CHECK(sizeof(BoardInfo) >= 36, board_info_size);
CHECK(sizeof(ErrorInfo) == 8 && offsetof(ErrorInfo, detail) == 4, error_info_layout);
CHECK(sizeof(RangeFilter) == 12 && offsetof(RangeFilter, firstId) == 4 && offsetof(RangeFilter, lastId) == 8,
      range_filter_layout);
CHECK(ERR_IDENTIFY_WRITE == 0x0200u && ERR_NOT_OPEN == 0x0400u && ERR_BAD_CHANNEL == 0x1000u &&
          ERR_WRITE_FAILED == 0x4000u,
      error_bits);

/* Assigning each function to a pointer of its header type is a constraint
 * violation, and so an error under -pedantic-errors, if a prototype and its
 * type drift apart (header_cxx.cpp checks the types' signatures). */
#define TYPED(name, words) const VCI_##name##Fn dualcanC99Typed##name = VCI_##name;
DUALCAN_FUNCTIONS(TYPED)
#define COUNT(name, words) +1
CHECK((0 DUALCAN_FUNCTIONS(COUNT)) == 14, fourteen_functions);
