// Software acceptance filters of a channel: identifier range, code/mask.
#pragma once

#include "device/device_table.h"

namespace dualcan {

// Whether a data frame passes API channel apiChannel's filters. Reads the
// settings and changes nothing.
bool passesFilter(const DeviceSlot& slot, uint32_t apiChannel, const RingFrame& frame);

}  // namespace dualcan
