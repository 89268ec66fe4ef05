// The sixteen indices of this process: the session open at each and the
// routine that gets its device events.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>

#include "device_session.h"
#include "protocol/host_library.h"
#include "protocol/usb_open_failure.h"

namespace ch375 {

using DeviceNotify = HostNotifyRoutine;

constexpr uint32_t STATUS_REMOVED = 0;
constexpr uint32_t STATUS_ARRIVED = 3;

// Opens the index-th adapter, replacing whatever this process had open there.
bool openAdapter(uint32_t index);

// How the last openAdapter went; false before the first.
bool lastOpenOutcome(UsbOpenFailure& out);
void closeAdapter(uint32_t index);

// The session at index, kept alive while the caller uses it; null when none.
std::shared_ptr<DeviceSession> sessionAt(uint32_t index);

bool setNotify(uint32_t index, DeviceNotify notify);

// From the event thread's hot-plug callback: mark and queue, nothing more.
void deviceLeft(libusb_device* device);
void deviceArrived(libusb_device* device);

// Without libusb hot-plug, once a second: notices removals and arrivals.
void scanAdapters();

// On the notifier thread: calls the routine(s) with no lock held.
void deliverNotification(int index, uint32_t status);

void closeAllAdapters();

}  // namespace ch375
