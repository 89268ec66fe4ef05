// The per-slot background thread that reads the adapter.
#pragma once

#include "device/device_table.h"

namespace dualcan {

// Clears both rings of the slot, lets its worker poll again if it slept
// while the slot was closed, and starts it if it has none yet. False when
// the thread could not be started (a later call tries again).
bool startWorker(DeviceSlot& slot);

// One cycle of the worker: read, parse, dispatch. The receivers waiting on
// the channels that got frames are woken once the reads stop bringing any,
// before the 1 ms sleep that follows a failed or empty read, or once the
// millisecond tick moved.
void pollOnce(DeviceSlot& slot);

// Routes one parsed frame: device messages to their handler, data frames
// through the filters into the channel's ring. Returns the CHANNEL_*_BIT of
// the ring it pushed into, or 0.
uint32_t dispatchFrames(DeviceSlot& slot, const RingFrame& frame);

// Asks every started worker to stop, sleeping or not, releases the
// adapters still open and waits for the workers; at process exit.
void stopAllWorkers();

}  // namespace dualcan
