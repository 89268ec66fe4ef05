// Bit rate of a channel from the timing word of DUALCAN_CMD_SET_TIMING.
#pragma once

#include <cstdint>

namespace dualcan {
namespace sim {

// Bit/s for a timing word: a row number 0..14 of the timing table,
// or the bytes (btr1, 0xC0, btr0, 0x40) holding the controller's two
// bus-timing registers. 0 when the word is neither or names no usable rate
// (below 5 kbit/s or above 1 Mbit/s): such a channel stays off the bus.
uint32_t bitRateFromTiming(uint32_t timingValue);

// Bits a classic CAN frame occupies on the wire: start of frame (1),
// arbitration (identifier and RTR: 12 standard; 11 + SRR + IDE + 18 + RTR:
// 32 extended), control (6), data (8 per byte; none in a remote frame), CRC
// and its delimiter (16), acknowledgement slot and delimiter (2), end of
// frame (7) and interframe space (3). Stuff bits are counted as a fixed share,
// a tenth of the stuffed part (start of frame to the end of the CRC) rounded
// down: random payloads stuff about one bit in thirty, the worst case one in
// four. At 1 Mbit/s an 8-byte standard frame takes 111 + 9 bits (8,333
// frames/s), an empty one 47 + 3 (20,000 frames/s).
constexpr uint32_t STUFF_SHARE_DIVISOR = 10;
uint32_t frameBits(bool extended, bool remote, uint32_t length);

// Bus time of such a frame at bitRate, in nanoseconds.
inline uint64_t frameTimeNs(uint32_t bitRate, bool extended, bool remote, uint32_t length) {
    return frameBits(extended, remote, length) * 1000000000ull / bitRate;
}

}  // namespace sim
}  // namespace dualcan
