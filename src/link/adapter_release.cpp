#include "link/adapter_release.h"

#include "link/downlink.h"
#include "link/host_loader.h"
#include "protocol/wire_format.h"

namespace dualcan {

namespace {
constexpr uint8_t ZERO_PAYLOAD[8] = {};
}  // namespace

bool releaseAdapter(DeviceSlot& slot, uint32_t session) {
    uint32_t expected = session;
    if (session == 0 || !slot.usbSession.compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) {
        endLink(slot, session);
        return false;
    }
    // Nothing left to read: the worker sleeps until the next open, unless
    // that open already took the adapter and let the worker run.
    slot.workerGate.close();
    if (slot.usbSession.load(std::memory_order_seq_cst) != 0) slot.workerGate.open();
    const HostLibrary* host = hostLibrary();
    const LinkFlag::Snapshot now = slot.linkUp.snapshot();
    if (LinkFlag::upIn(now) && LinkFlag::sessionOf(now) == session) sendCommand(slot, 0, DUALCAN_CMD_CLOSE, ZERO_PAYLOAD);
    endLink(slot, session);
    if (host == nullptr) return true;
    const uint32_t usb = slot.usbIndex.load(std::memory_order_relaxed);
    host->abortWrite(usb);
    host->abortRead(usb);
    host->abortInter(usb);
    host->setExclusive(usb, 0);
    host->setBufUpload(usb, 0);
    host->setBufDownload(usb, 0);
    host->closeDevice(usb);
    return true;
}

void releaseAllAdapters() {
    DeviceSlot* table = deviceTable();
    for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
        releaseAdapter(table[i], table[i].usbSession.load(std::memory_order_seq_cst));
    }
}

}  // namespace dualcan
