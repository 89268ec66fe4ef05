// Device open and close shared by the exported functions and the removal event.
#pragma once

#include "device/device_table.h"

namespace dualcan {

// VCI_CloseDevice's work on one slot.
void closeSlot(DeviceSlot& slot);

}  // namespace dualcan
