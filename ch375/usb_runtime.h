// The library's one libusb context and its threads: the event thread that
// completes every transfer, hot-plug (libusb's where it has it, otherwise a
// scan once a second), and the notifier thread that calls the routines given
// to CH375SetDeviceNotify, so that those may call back into the library.
#pragma once

#include <libusb.h>

#include <cstdint>

namespace ch375 {

// Started on first use; nullptr when libusb cannot start or after shutdown.
libusb_context* usbContext();

// Queued for the notifier thread: status 0 to the routine of index, or
// (index ALL_INDICES) status to every registered routine.
constexpr int ALL_INDICES = -1;
void queueNotification(int index, uint32_t status);

// Stops the threads and closes every device; at unload.
void shutdownRuntime();

}  // namespace ch375
