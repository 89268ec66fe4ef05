// The timing code and frame capacity a channel stores for a timing key or
// value, by the adapter's timing table (protocol/timing_table.h).
#pragma once

#include <cstdint>

namespace dualcan {

struct Timing {
    uint32_t code;           // row number 0..14, or the key or value itself
    uint32_t frameCapacity;  // nominal frames per second at full bus load
};

// From InitConfig's two timing bytes (high * 256 + low).
Timing timingFromKey(uint32_t key);

// From a 32-bit timing value given through VCI_SetReference type 0.
Timing timingFromValue(uint32_t value);

}  // namespace dualcan
