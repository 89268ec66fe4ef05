// Bit-timing keys and values the adapter knows, with their frame capacity.
#pragma once

#include <cstdint>

namespace dualcan {

struct Timing {
    uint32_t code;           // row number 0..14, or the key/value itself
    uint32_t frameCapacity;  // nominal frames per second at full bus load
};

// From InitConfig's two timing bytes (high * 256 + low).
Timing timingFromKey(uint32_t key);

// From a 32-bit timing value given through VCI_SetReference type 0.
Timing timingFromValue(uint32_t value);

// The timing word CMD_SET_TIMING carries for a stored timing code.
uint32_t timingCommandValue(uint32_t code);

}  // namespace dualcan
