#include "receive/receive_worker.h"

#include "link/uplink.h"
#include "platform/os_services.h"
#include "receive/acceptance_filter.h"
#include "receive/device_messages.h"

namespace dualcan {

namespace {
ThreadHandle workers[MAX_DEVICES];  // written by the opening thread, joined at unload

void workerLoop(void* argument) {
    DeviceSlot& slot = *static_cast<DeviceSlot*>(argument);
    for (;;) {
        slot.workerGate.waitWhileClosed();  // a closed slot's worker sleeps here, not polling
        if (slot.stopRequested.load(std::memory_order_relaxed)) return;
        pollOnce(slot);
    }
}

// The workers must not outlive the library's code and table: when the
// library is unloaded or the process exits, each is asked to stop and joined
// (where the platform keeps the library loaded instead, at process exit only).
// Made at the first worker, after the host library has loaded, so that it
// runs before the host library's own static objects are torn down at exit.
struct WorkerStopper {
    ~WorkerStopper() { stopAllWorkers(); }
};
}  // namespace

void startWorker(DeviceSlot& slot) {
    slot.channels[0].ring.clear();
    slot.channels[1].ring.clear();
    slot.workerGate.open();
    if (slot.workerStarted.load(std::memory_order_relaxed)) return;
    static WorkerStopper stopper;
    keepLibraryLoaded();  // the worker and our device-event callback outlive any unload
    workers[&slot - deviceTable()] = startThread(workerLoop, &slot);
    slot.workerStarted.store(true, std::memory_order_relaxed);
}

void pollOnce(DeviceSlot& slot) {
    RingFrame frames[UPLINK_MAX_RECORDS];
    uint32_t count = 0;
    if (parseUplink(slot, frames, count) != LINK_OK || count == 0) {
        slot.receivers.wakeHeld();
        sleepMs(1);
        return;
    }
    uint32_t pushed = 0;
    for (uint32_t i = 0; i < count; ++i) pushed |= dispatchFrames(slot, frames[i]);
    if (pushed != 0) slot.receivers.wakeLater(pushed, tickMs());
}

uint32_t dispatchFrames(DeviceSlot& slot, const RingFrame& frame) {
    const uint32_t apiChannel = frame.channel == 2 ? 1 : 0;
    if (frame.word & ID_DEVICE_MESSAGE) {
        handleDeviceMessage(slot, apiChannel, frame);
        return 0;
    }
    if (!passesFilter(slot, apiChannel, frame)) return 0;
    ChannelState& ch = slot.channels[apiChannel];
    if (!ch.ring.push(frame)) {
        ch.droppedFrames.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return apiChannel == 0 ? CHANNEL_0_BIT : CHANNEL_1_BIT;
}

void stopAllWorkers() {
    DeviceSlot* table = deviceTable();
    for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
        table[i].stopRequested.store(true, std::memory_order_relaxed);
        table[i].workerGate.release();
    }
    for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
        if (table[i].workerStarted.load(std::memory_order_relaxed)) {
            joinThread(workers[i]);
            workers[i] = 0;
        }
    }
}

}  // namespace dualcan
