/*
 * Finds the USB devices whose IDs match and orders them by bus and port path, so an index follows
 * the socket rather than the order of plugging in. listAdapters filters libusb's snapshot, keeps
 * the lowest MAX_DEVICES locations and takes its own reference to each one kept, which
 * freeDeviceList gives back.
 */
#include "device_list.h"

#include <algorithm>

namespace ch375 {

namespace {
UsbLocation locationOf(libusb_device* device) {
    UsbLocation where{};
    where.bus = libusb_get_bus_number(device);
    // A root hub gives 0, and a path longer than the array gives a negative error; both are stored
    // as depth 0.
    const int depth = libusb_get_port_numbers(device, where.ports, MAX_PORT_DEPTH);
    where.depth = static_cast<uint8_t>(depth > 0 ? depth : 0);
    return where;
}
}  // namespace

DeviceList listAdapters(libusb_context* context, const IdTable& ids) {
    DeviceList list{};
    libusb_device** all = nullptr;
    const ssize_t n = libusb_get_device_list(context, &all);
    struct Found {
        UsbLocation where;
        libusb_device* device;
    } found[MAX_DEVICES];
    uint32_t count = 0;
    // A failed enumeration gives a negative n, which skips the loop and yields an empty list.
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(all[i], &d) != 0 || !matches(ids, d.idVendor, d.idProduct)) continue;
        const Found f{locationOf(all[i]), all[i]};
        if (count < MAX_DEVICES) {
            found[count++] = f;
        } else {  // more than sixteen: keep the first sixteen in order
            Found* last = std::max_element(found, found + count, [](const Found& a, const Found& b) {
                return locatedBefore(a.where, b.where);
            });
            if (locatedBefore(f.where, last->where)) *last = f;
        }
    }
    std::sort(found, found + count, [](const Found& a, const Found& b) { return locatedBefore(a.where, b.where); });
    for (uint32_t i = 0; i < count; ++i) list.devices[i] = libusb_ref_device(found[i].device);
    list.count = count;
    // The 1 drops the snapshot's own references, so those kept must be taken before this.
    if (all != nullptr) libusb_free_device_list(all, 1);
    return list;
}

void freeDeviceList(DeviceList& list) {
    for (uint32_t i = 0; i < list.count; ++i) libusb_unref_device(list.devices[i]);
    list.count = 0;
}

}  // namespace ch375
