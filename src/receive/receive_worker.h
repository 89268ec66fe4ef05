// The per-slot background thread that reads the adapter.
#pragma once

#include "device/device_table.h"

namespace dualcan {

// Clears both rings of the slot and starts its worker if it has none yet.
// False when the thread could not be started (a later call tries again).
bool startWorker(DeviceSlot& slot);

// One cycle of the worker: read, parse, dispatch; sleeps 1 ms when the read
// failed or brought nothing.
void pollOnce(DeviceSlot& slot);

// Routes one parsed frame: device messages to their handler, data frames
// through the filters into the channel's ring.
void dispatchFrames(DeviceSlot& slot, const RingFrame& frame);

// Asks every started worker to stop, releases the adapters still open and
// waits for the workers; at library unload or process exit.
void stopAllWorkers();

}  // namespace dualcan
