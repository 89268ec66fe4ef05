// Effects of the adapter's device messages on the slot.
#pragma once

#include "device/device_table.h"

namespace dualcan {

// Applies one device message (word bit 30 set) that arrived on apiChannel.
void handleDeviceMessage(DeviceSlot& slot, uint32_t apiChannel, const RingFrame& frame);

}  // namespace dualcan
