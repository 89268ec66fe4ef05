/*
 * Owns the libusb context and its two background threads, started by the first usbContext call.
 * The event thread runs libusb's callbacks; the notifier thread delivers queued notifications and,
 * without hotplug support, rescans for adapters. shutdownRuntime takes them down in a fixed order:
 * notifier, adapters, event thread, context.
 */
#include "usb_runtime.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "adapter_table.h"

namespace ch375 {

namespace {
constexpr uint32_t QUEUE_SIZE = 64;
constexpr auto SCAN_PERIOD = std::chrono::seconds(1);

struct Notification {
    int index;
    uint32_t status;
};

struct Runtime {
    std::mutex lock;  // start, stop and the notification queue
    std::condition_variable queued;
    libusb_context* context = nullptr;
    bool started = false;
    bool stopped = false;  // after shutdown nothing starts again
    std::atomic<int> stopEvents{0};
    bool stopNotifier = false;
    std::thread events;
    std::thread notifier;
    bool hotplug = false;
    libusb_hotplug_callback_handle hotplugHandle = 0;
    Notification queue[QUEUE_SIZE];
    uint32_t first = 0;
    uint32_t count = 0;
};

// Never destroyed: calls may still arrive from other threads while the
// process exits.
Runtime& runtime() {
    static Runtime* r = new Runtime;
    return *r;
}

void eventLoop(Runtime* r) {
    while (r->stopEvents.load(std::memory_order_acquire) == 0) {
        timeval tv{1, 0};
        // The flag also serves as libusb's completed pointer, so setting it ends the call before
        // the second is up.
        libusb_handle_events_timeout_completed(r->context, &tv, reinterpret_cast<int*>(&r->stopEvents));
    }
}

void notifierLoop(Runtime* r) {
    std::unique_lock<std::mutex> held(r->lock);
    auto nextScan = std::chrono::steady_clock::now() + SCAN_PERIOD;
    while (!r->stopNotifier) {
        if (r->count == 0) {
            if (r->hotplug) {
                r->queued.wait(held);
            } else if (r->queued.wait_until(held, nextScan) == std::cv_status::timeout) {
                held.unlock();
                scanAdapters();
                held.lock();
                nextScan = std::chrono::steady_clock::now() + SCAN_PERIOD;
            }
            continue;
        }
        const Notification n = r->queue[r->first];
        r->first = (r->first + 1) % QUEUE_SIZE;
        --r->count;
        // Released during delivery, so code called from there can use queueNotification or
        // usbContext, which take this lock.
        held.unlock();
        deliverNotification(n.index, n.status);
        held.lock();
    }
}

int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void*) {
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
        deviceLeft(device);
    } else {
        deviceArrived(device);
    }
    return 0;  // stay registered
}

bool isCurrent(const std::thread& t) { return t.get_id() == std::this_thread::get_id(); }

void joinOrLeave(std::thread& t) {
    if (!t.joinable()) return;
    // A thread cannot join itself.
    if (isCurrent(t)) {
        t.detach();  // the process exits from this very thread
    } else {
        t.join();
    }
}

// Joins the threads when the library is unloaded or the process exits.
struct Unloader {
    ~Unloader() { shutdownRuntime(); }
} unloader;
}  // namespace

libusb_context* usbContext() {
    Runtime& r = runtime();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.stopped) return nullptr;
    if (r.started) return r.context;
    // Set before libusb_init, so a failed start is not retried: later calls return the null
    // context.
    r.started = true;
    if (libusb_init(&r.context) != 0) {
        r.context = nullptr;
        return nullptr;
    }
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        // If registration fails, hotplug stays false and the notifier scans every second instead.
        r.hotplug = libusb_hotplug_register_callback(
                        r.context,
                        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                        LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                        LIBUSB_HOTPLUG_MATCH_ANY, onHotplug, nullptr, &r.hotplugHandle) == LIBUSB_SUCCESS;
    }
    // Started last, since eventLoop reads the context without the lock.
    r.events = std::thread(eventLoop, &r);
    r.notifier = std::thread(notifierLoop, &r);
    return r.context;
}

void queueNotification(int index, uint32_t status) {
    Runtime& r = runtime();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.count == QUEUE_SIZE) return;  // nobody is taking them; the newest is dropped
    // Wraps around: first 62 and count 3 write slot 65 % 64 = 1.
    r.queue[(r.first + r.count++) % QUEUE_SIZE] = Notification{index, status};
    r.queued.notify_one();
}

void shutdownRuntime() {
    Runtime& r = runtime();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.stopped) return;
        r.stopped = true;
        if (!r.started || r.context == nullptr) return;
        r.stopNotifier = true;
        r.queued.notify_one();
    }
    // Joined without the lock, which the notifier needs in order to see stopNotifier and leave.
    joinOrLeave(r.notifier);
    // The event thread must still be running here, because DeviceSession::close waits for
    // callbacks that it delivers.
    closeAllAdapters();
    if (r.hotplug) libusb_hotplug_deregister_callback(r.context, r.hotplugHandle);
    r.stopEvents.store(1, std::memory_order_release);
    libusb_interrupt_event_handler(r.context);
    // Read before joinOrLeave, since a detached thread object loses its id. On the event thread
    // itself libusb is still active further up the stack, so the context is not freed.
    const bool fromEventThread = isCurrent(r.events);
    joinOrLeave(r.events);
    if (!fromEventThread) libusb_exit(r.context);
}

}  // namespace ch375
