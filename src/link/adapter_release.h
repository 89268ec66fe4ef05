// Releasing an adapter at the USB level: the close sequence, run once per session.
#pragma once

#include <cstdint>

#include "device/device_table.h"

namespace dualcan {

// Releases the adapter that session opened, unless another path (a close,
// the removal event, a re-open, the unload) already took it: sends the close
// command while that session's link is up, drops the link, then aborts the
// transfers, withdraws exclusive access and the buffered modes and closes
// the device. A later session is never touched. True if this call released.
bool releaseAdapter(DeviceSlot& slot, uint32_t session);

// At unload, where the workers still run: releases every adapter still open
// at the USB level, so that a read blocked in the host library returns.
void releaseAllAdapters();

}  // namespace dualcan
