/*
 * Maps device indices to open USB sessions and carries removal and arrival events to the routines
 * registered for them. Opening, closing and both ways of detection, hot-plug callbacks and
 * periodic scans, share one table behind one mutex. Slow work such as listing, opening and closing
 * runs outside that lock, after entries have been swapped out or copied. Detection marks a session
 * gone and queues a notice, while its slot stays filled until a close or a new open takes it;
 * deliverNotification makes the calls later.
 */
#include "adapter_table.h"

#include <cstdlib>
#include <mutex>

#include "device_list.h"
#include "usb_runtime.h"

namespace ch375 {

namespace {
struct Table {
    std::mutex lock;  // held only to read or swap entries, never while a device works
    std::shared_ptr<DeviceSession> sessions[MAX_DEVICES];
    DeviceNotify notify[MAX_DEVICES] = {};
    // Built once, when table() first runs, and not changed afterwards, so listAdapters and matches
    // can use it without the lock.
    IdTable ids = buildIdTable(std::getenv(EXTRA_IDS_VARIABLE));
    // Scanning without hot-plug: bus and address of the adapters seen last.
    uint16_t seen[MAX_DEVICES] = {};
    uint32_t seenCount = 0;
    bool scanned = false;  // the first scan only learns what is there
    UsbOpenFailure lastOpen = {};  // under lock
    bool opened = false;           // under lock: lastOpen holds an outcome
};

Table& table() {
    static Table* t = new Table;  // never destroyed, like the runtime
    return *t;
}

// Packs both bytes into one number that scans can compare: bus 1, address 5 gives 0x0105.
uint16_t busAddress(libusb_device* d) {
    return static_cast<uint16_t>(libusb_get_bus_number(d) << 8 | libusb_get_device_address(d));
}

uint32_t reasonOf(OpenResult r) {
    switch (r) {
    case OpenResult::Opened: return USB_OPEN_OPENED;
    case OpenResult::NoAccess: return USB_OPEN_NO_ACCESS;
    case OpenResult::Busy: return USB_OPEN_BUSY;
    case OpenResult::Failed: break;
    }
    return USB_OPEN_FAILED;
}

void noteOpen(const UsbOpenFailure& outcome) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.lastOpen = outcome;
    t.opened = true;
}

// Emptying the slot under the lock hands the session to a single caller, so two closes at once
// can't both get it, and close() can run unlocked.
std::shared_ptr<DeviceSession> takeSession(uint32_t index) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    std::shared_ptr<DeviceSession> s;
    s.swap(t.sessions[index]);
    return s;
}
}  // namespace

bool openAdapter(uint32_t index) {
    UsbOpenFailure outcome = {};
    outcome.index = index;
    outcome.reason = USB_OPEN_BEYOND;
    if (index >= MAX_DEVICES) {
        noteOpen(outcome);
        return false;
    }
    libusb_context* context = usbContext();
    if (context == nullptr) {
        outcome.reason = USB_OPEN_NO_USB;
        noteOpen(outcome);
        return false;
    }
    // A stale session (the device left, the caller never closed) goes first.
    if (std::shared_ptr<DeviceSession> old = takeSession(index)) old->close();
    Table& t = table();
    DeviceList list = listAdapters(context, t.ids);
    bool opened = false;
    outcome.present = list.count;
    // The reason set at the top stays unless a later step replaces it: index 2 with two adapters
    // plugged in ends as USB_OPEN_BEYOND with present 2, while no adapter at all ends as
    // USB_OPEN_NONE_PLUGGED.
    if (list.count == 0) outcome.reason = USB_OPEN_NONE_PLUGGED;
    if (index < list.count) {
        auto session = std::make_shared<DeviceSession>();
        outcome.bus = libusb_get_bus_number(list.devices[index]);
        outcome.address = libusb_get_device_address(list.devices[index]);
        const OpenResult result = session->open(list.devices[index]);
        outcome.reason = reasonOf(result);
        if (result == OpenResult::Opened) {
            // The lock was free during open, so another thread may have filled the slot meanwhile.
            // The later session wins, and the earlier one is closed after the lock is released.
            std::shared_ptr<DeviceSession> raced;
            {
                std::lock_guard<std::mutex> guard(t.lock);
                raced.swap(t.sessions[index]);
                t.sessions[index] = session;
            }
            if (raced) raced->close();
            opened = true;
        }
    }
    freeDeviceList(list);
    noteOpen(outcome);
    return opened;
}

bool lastOpenOutcome(UsbOpenFailure& out) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.opened) out = t.lastOpen;
    return t.opened;
}

void closeAdapter(uint32_t index) {
    if (index >= MAX_DEVICES) return;
    if (std::shared_ptr<DeviceSession> s = takeSession(index)) s->close();
}

std::shared_ptr<DeviceSession> sessionAt(uint32_t index) {
    if (index >= MAX_DEVICES) return nullptr;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // The shared_ptr is copied under the lock, so the session object outlives a closeAdapter on
    // another thread until the caller lets go.
    return t.sessions[index];
}

bool setNotify(uint32_t index, DeviceNotify notify) {
    if (index >= MAX_DEVICES) return false;
    if (usbContext() == nullptr) return false;  // the events come from its threads
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // A null routine switches notices off for this index, as deliverNotification skips it.
    t.notify[index] = notify;
    return true;
}

void deviceLeft(libusb_device* device) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
        DeviceSession* s = t.sessions[i].get();
        if (s == nullptr || s->device() != device) continue;
        s->markGone();
        queueNotification(static_cast<int>(i), STATUS_REMOVED);
    }
}

void deviceArrived(libusb_device* device) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(device, &d) != 0 || !matches(table().ids, d.idVendor, d.idProduct)) return;
    queueNotification(ALL_INDICES, STATUS_ARRIVED);
}

void scanAdapters() {
    libusb_context* context = usbContext();
    if (context == nullptr) return;
    Table& t = table();
    DeviceList list = listAdapters(context, t.ids);
    uint16_t now[MAX_DEVICES];
    for (uint32_t i = 0; i < list.count; ++i) now[i] = busAddress(list.devices[i]);
    bool arrived = false;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
            DeviceSession* s = t.sessions[i].get();
            // A session already marked gone has had its notice; without this test each later scan
            // would queue the removal again.
            if (s == nullptr || s->gone()) continue;
            const uint16_t mine = busAddress(s->device());
            bool present = false;
            for (uint32_t k = 0; k < list.count; ++k) present = present || now[k] == mine;
            if (present) continue;
            s->markGone();
            queueNotification(static_cast<int>(i), STATUS_REMOVED);
        }
        for (uint32_t k = 0; k < list.count; ++k) {
            bool known = false;
            for (uint32_t j = 0; j < t.seenCount; ++j) known = known || t.seen[j] == now[k];
            // If the first scan finds two adapters it reports none; a third one at the next scan
            // sets arrived. However many are new, one notice follows.
            arrived = arrived || (!known && t.scanned);
        }
        t.scanned = true;
        for (uint32_t k = 0; k < list.count; ++k) t.seen[k] = now[k];
        t.seenCount = list.count;
    }
    freeDeviceList(list);
    if (arrived) queueNotification(ALL_INDICES, STATUS_ARRIVED);
}

void deliverNotification(int index, uint32_t status) {
    Table& t = table();
    // The routines are copied so that they can be called unlocked; one that calls setNotify or
    // closeAdapter would otherwise wait for a mutex its own thread holds.
    DeviceNotify routines[MAX_DEVICES] = {};
    {
        std::lock_guard<std::mutex> guard(t.lock);
        for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
            if (index == ALL_INDICES || static_cast<uint32_t>(index) == i) routines[i] = t.notify[i];
        }
    }
    // One call per distinct routine: several indices may share one.
    for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
        if (routines[i] == nullptr) continue;
        bool repeated = false;
        // With routines A, A and B at three indices, A is called once and B once.
        for (uint32_t j = 0; j < i; ++j) repeated = repeated || routines[j] == routines[i];
        if (!repeated) routines[i](status);
    }
}

void closeAllAdapters() {
    for (uint32_t i = 0; i < MAX_DEVICES; ++i) closeAdapter(i);
}

}  // namespace ch375
