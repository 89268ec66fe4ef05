#include "device/device_table.h"

namespace dualcan {

namespace {
// Constant-initialised: zero before any code of the library runs.
DeviceSlot table[MAX_DEVICES];
}  // namespace

DeviceSlot* deviceTable() { return table; }

}  // namespace dualcan
