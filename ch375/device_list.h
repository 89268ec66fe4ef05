// The adapters on the bus, numbered: the N-th matching device in bus and
// port order is index N.
#pragma once

#include <libusb.h>

#include <cstdint>

#include "device_match.h"

namespace ch375 {

struct DeviceList {
    libusb_device* devices[MAX_DEVICES];  // referenced; release with freeDeviceList
    uint32_t count;
};

DeviceList listAdapters(libusb_context* context, const IdTable& ids);
void freeDeviceList(DeviceList& list);

}  // namespace ch375
