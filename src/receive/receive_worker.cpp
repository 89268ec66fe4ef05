#include "receive/receive_worker.h"

#include "link/adapter_release.h"
#include "link/uplink.h"
#include "platform/os_services.h"
#include "receive/acceptance_filter.h"
#include "receive/device_messages.h"

namespace dualcan {

namespace {
std::atomic<ThreadHandle> workers[MAX_DEVICES];  // stored by the opening thread, joined at unload

void workerLoop(void* argument) {
    DeviceSlot& slot = *static_cast<DeviceSlot*>(argument);
    for (;;) {
        slot.workerGate.waitWhileClosed();  // a closed slot's worker sleeps here, not polling
        if (slot.stopRequested.load(std::memory_order_relaxed)) return;
        pollOnce(slot);
    }
}

// The workers must not outlive the library's code and table. The first
// worker keeps the library mapped, so this runs at process exit only: each
// worker is asked to stop, its adapter released so that a blocked read
// returns, and joined.
// Made at the first worker, after the host library has loaded, so that it
// runs before the host library's own static objects are torn down at exit.
struct WorkerStopper {
    ~WorkerStopper() { stopAllWorkers(); }
};
}  // namespace

bool startWorker(DeviceSlot& slot) {
    slot.channels[0].ring.clear();
    slot.channels[1].ring.clear();
    slot.workerGate.open();
    // Exactly one thread per slot, however many opens race here.
    bool expected = false;
    if (!slot.workerStarted.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return true;
    static WorkerStopper stopper;
    keepLibraryLoaded();  // the worker outlives any unload
    const ThreadHandle thread = startThread(workerLoop, &slot);
    if (thread == 0) {
        // The next open tries again.
        slot.workerStarted.store(false, std::memory_order_release);
        return false;
    }
    workers[&slot - deviceTable()].store(thread, std::memory_order_release);
    return true;
}

void pollOnce(DeviceSlot& slot) {
    RingFrame frames[DUALCAN_UPLINK_MAX_RECORDS];
    uint32_t count = 0;
    if (parseUplink(slot, frames, count) != DUALCAN_LINK_OK || count == 0) {
        slot.receivers.wakeHeld();
        sleepMs(1);
        return;
    }
    uint32_t pushed = 0;
    for (uint32_t i = 0; i < count; ++i) pushed |= dispatchFrames(slot, frames[i]);
    if (pushed != 0) slot.receivers.wakeLater(pushed, tickMs());
}

uint32_t dispatchFrames(DeviceSlot& slot, const RingFrame& frame) {
    const uint32_t apiChannel = dualcan_api_channel(frame.channel);
    if (frame.word & DUALCAN_ID_DEVICE_MESSAGE) {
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
    if (!threadsEndedByExit()) releaseAllAdapters();
    for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
        if (table[i].workerStarted.load(std::memory_order_acquire)) joinThread(workers[i].exchange(0));
    }
}

}  // namespace dualcan
