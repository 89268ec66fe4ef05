// VCI_OpenDevice, VCI_CloseDevice and the device-event routine.
#include "api/adapter_waits.h"
#include "device/device_table.h"
#include "link/adapter_release.h"
#include "link/downlink.h"
#include "link/host_loader.h"
#include "platform/os_services.h"
#include "protocol/host_library.h"
#include "protocol/wire_format.h"
#include "receive/receive_worker.h"

namespace dualcan {

namespace {
constexpr uint8_t ZERO_PAYLOAD[8] = {};
constexpr uint32_t IDENTIFY_ATTEMPTS = 11;

void HOST_CALL onDeviceEvent(uint32_t status);

// Holds a slot's open lock for one open or close by an application thread,
// so that two of them on one slot run one after the other.
class SlotTurn {
public:
    explicit SlotTurn(DeviceSlot& slot) : slot_(slot) {
        while (!slot_.openLock.tryLock()) sleepMs(1);
    }
    ~SlotTurn() { slot_.openLock.unlock(); }
    SlotTurn(const SlotTurn&) = delete;
    SlotTurn& operator=(const SlotTurn&) = delete;

private:
    DeviceSlot& slot_;
};

void resetChannelsForOpen(DeviceSlot& slot) {
    for (ChannelState& ch : slot.channels) {
        ch.errorInfo.clearAll();
        ch.started.store(false, std::memory_order_relaxed);
        ch.rangeEnabled.store(false, std::memory_order_relaxed);
        ch.range.firstId.store(0, std::memory_order_relaxed);
        ch.range.lastId.store(0, std::memory_order_relaxed);
    }
}

// Raises the link of session, unless its adapter was released meanwhile (a
// removal event): a release that ran before the flag went up did not see
// it, so the flag is dropped again here.
bool raiseLink(DeviceSlot& slot, uint32_t session) {
    if (!slot.linkUp.raise(session)) return false;
    if (slot.usbSession.load(std::memory_order_seq_cst) == session) return true;
    endLink(slot, session);
    return false;
}

// Sends identification requests until the worker reports the adapter ready.
uint32_t handshake(DeviceSlot& slot, uint32_t session) {
    for (uint32_t attempt = 0;;) {
        if (slot.ready.load(std::memory_order_acquire)) {
            if (!raiseLink(slot, session)) return 0;
            sleepMs(AFTER_READY_MS);
            return 1;
        }
        if (sendCommand(slot, 0, DUALCAN_CMD_IDENTIFY, ZERO_PAYLOAD) != DUALCAN_LINK_OK) {
            slot.channels[0].errorInfo.setBits(ERR_IDENTIFY_WRITE);
            return 0;
        }
        sleepMs(IDENTIFY_INTERVAL_MS);
        if (++attempt >= IDENTIFY_ATTEMPTS) return 0;
    }
}

// Ends session: its channels stop if it is still the slot's current one,
// and its adapter is released unless another path did so already.
void closeSession(DeviceSlot& slot, uint32_t session) {
    if (LinkFlag::sessionOf(slot.linkUp.snapshot()) == session) {
        for (ChannelState& ch : slot.channels) ch.started.store(false, std::memory_order_relaxed);
    }
    releaseAdapter(slot, session);
}

uint32_t openDevice(uint32_t deviceIndex) {
    DeviceSlot* slot = deviceSlot(deviceIndex);
    if (slot == nullptr) return 0;
    SlotTurn turn(*slot);
    const HostLibrary* host = loadHostLibrary();
    if (host == nullptr) return 0;
    // An adapter still open at the USB level (an open slot, or one whose link
    // failed) is closed first; the removal event cannot take it meanwhile.
    const uint32_t usb = slot->usbIndex.load(std::memory_order_relaxed);
    if (slot->usbSession.exchange(0, std::memory_order_seq_cst) != 0) host->closeDevice(usb);
    sleepMs(REOPEN_PAUSE_MS);
    const uint32_t session = beginLinkSession(*slot);
    resetChannelsForOpen(*slot);
    slot->usbIndex.store(deviceIndex, std::memory_order_relaxed);
    if (host->openDevice(deviceIndex) == HOST_INVALID_HANDLE) {
        slot->workerGate.close();  // nothing to read: the worker sleeps until the next open
        return 0;
    }
    slot->usbSession.store(session, std::memory_order_seq_cst);
    host->setBufUpload(deviceIndex, 1);
    host->setBufDownload(deviceIndex, 1);
    keepLibraryLoaded();  // the host library may call the routine for as long as it lives
    host->setDeviceNotify(deviceIndex, nullptr, onDeviceEvent);
    host->setExclusive(deviceIndex, 1);
    if (!startWorker(*slot)) {
        releaseAdapter(*slot, session);
        return 0;
    }
    slot->ready.store(false, std::memory_order_relaxed);
    sleepMs(BEFORE_IDENTIFY_MS);
    if (handshake(*slot, session) == 1) return 1;
    // An open that fails holds nothing: the adapter is free for another process.
    releaseAdapter(*slot, session);
    return 0;
}

// Runs on the host library's thread. Closes every slot's current session;
// a slot that an application re-opens meanwhile keeps its new session.
void HOST_CALL onDeviceEvent(uint32_t status) {
    if (status != 0) return;
    for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
        DeviceSlot& slot = deviceTable()[i];
        const LinkFlag::Snapshot s = slot.linkUp.snapshot();
        if (LinkFlag::upIn(s)) slot.channels[0].errorInfo.setBits(ERR_NOT_OPEN);
        closeSession(slot, LinkFlag::sessionOf(s));
    }
}

// VCI_CloseDevice's work: the current session, in turn with opens.
void closeSlot(DeviceSlot& slot) {
    SlotTurn turn(slot);
    closeSession(slot, LinkFlag::sessionOf(slot.linkUp.snapshot()));
}
}  // namespace

}  // namespace dualcan

using namespace dualcan;

extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_OpenDevice(uint32_t, uint32_t deviceIndex, uint32_t) {
    return openDevice(deviceIndex);
}

extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_CloseDevice(uint32_t, uint32_t deviceIndex) {
    DeviceSlot* slot = deviceSlot(deviceIndex);
    if (slot == nullptr) return 0;
    closeSlot(*slot);
    return 1;
}
