// Bit rate of a channel from the timing word of CMD_SET_TIMING.
#pragma once

#include <cstdint>

namespace dualcan {
namespace sim {

// Bit/s for a timing word: a row number 0..14 of the library's timing table,
// or the bytes (btr1, 0xC0, btr0, 0x40) holding the controller's two
// bus-timing registers. 0 when the word is neither or names no usable rate
// (below 5 kbit/s or above 1 Mbit/s): such a channel stays off the bus.
uint32_t bitRateFromTiming(uint32_t timingValue);

// Frames per second the bus carries at full load: one frame per 125 bit times,
// the figure the library's capacity column uses.
inline uint32_t frameCapacity(uint32_t bitRate) { return bitRate / 125; }

// Bus time one frame occupies, in nanoseconds.
inline uint64_t frameTimeNs(uint32_t bitRate) { return 125000000000ull / bitRate; }

}  // namespace sim
}  // namespace dualcan
