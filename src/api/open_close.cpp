#include "api/open_close.h"

#include "link/downlink.h"
#include "link/host_library.h"
#include "link/wire_format.h"
#include "platform/calling_convention.h"
#include "platform/os_services.h"
#include "receive/receive_worker.h"

namespace dualcan {

namespace {
constexpr uint8_t ZERO_PAYLOAD[8] = {};
constexpr uint32_t IDENTIFY_ATTEMPTS = 11;

void HOST_CALL onDeviceEvent(uint32_t status);

void resetChannelsForOpen(DeviceSlot& slot) {
    for (ChannelState& ch : slot.channels) {
        ch.errorInfo.clearAll();
        ch.started.store(false, std::memory_order_relaxed);
        ch.rangeEnabled.store(false, std::memory_order_relaxed);
        ch.range.firstId.store(0, std::memory_order_relaxed);
        ch.range.lastId.store(0, std::memory_order_relaxed);
    }
}

// Sends identification requests until the worker reports the adapter ready.
uint32_t handshake(DeviceSlot& slot) {
    for (uint32_t attempt = 0;;) {
        if (slot.ready.load(std::memory_order_acquire)) {
            slot.linkUp.store(true, std::memory_order_relaxed);
            sleepMs(100);
            return 1;
        }
        if (sendCommand(slot, 0, CMD_IDENTIFY, ZERO_PAYLOAD) != LINK_OK) {
            slot.channels[0].errorInfo.setBits(ERR_IDENTIFY_WRITE);
            slot.linkUp.store(false, std::memory_order_relaxed);
            return 0;
        }
        sleepMs(50);
        if (++attempt >= IDENTIFY_ATTEMPTS) return 0;
    }
}

uint32_t openDevice(uint32_t deviceIndex) {
    DeviceSlot* slot = deviceSlot(deviceIndex);
    if (slot == nullptr) return 0;
    const HostLibrary* host = loadHostLibrary();
    if (host == nullptr) return 0;
    const uint32_t usb = slot->usbIndex.load(std::memory_order_relaxed);
    if (slot->linkUp.load(std::memory_order_relaxed)) host->closeDevice(usb);
    sleepMs(10);
    slot->linkUp.beginSession();
    slot->receivers.linkWentDown();
    resetChannelsForOpen(*slot);
    slot->usbIndex.store(deviceIndex, std::memory_order_relaxed);
    if (host->openDevice(deviceIndex) == invalidDeviceHandle()) return 0;
    host->setBufUpload(deviceIndex, 1);
    host->setBufDownload(deviceIndex, 1);
    host->setDeviceNotify(deviceIndex, nullptr, onDeviceEvent);
    host->setExclusive(deviceIndex, 1);
    startWorker(*slot);
    slot->ready.store(false, std::memory_order_relaxed);
    sleepMs(10);
    return handshake(*slot);
}

void HOST_CALL onDeviceEvent(uint32_t status) {
    if (status != 0) return;
    for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
        DeviceSlot& slot = deviceTable()[i];
        if (slot.linkUp.load(std::memory_order_relaxed)) {
            slot.channels[0].errorInfo.setBits(ERR_NOT_OPEN);
            closeSlot(slot);
        }
        slot.linkUp.store(false, std::memory_order_relaxed);
        slot.receivers.linkWentDown();
    }
}
}  // namespace

void closeSlot(DeviceSlot& slot) {
    for (ChannelState& ch : slot.channels) ch.started.store(false, std::memory_order_relaxed);
    const HostLibrary* host = hostLibrary();
    if (host != nullptr && slot.linkUp.load(std::memory_order_relaxed)) {
        const uint32_t usb = slot.usbIndex.load(std::memory_order_relaxed);
        sendCommand(slot, 0, CMD_CLOSE, ZERO_PAYLOAD);
        host->abortWrite(usb);
        host->abortRead(usb);
        host->abortInter(usb);
        host->setExclusive(usb, 0);
        host->setBufUpload(usb, 0);
        host->setBufDownload(usb, 0);
        host->closeDevice(usb);
    }
    slot.linkUp.store(false, std::memory_order_relaxed);
    slot.receivers.linkWentDown();
    slot.workerGate.close();
}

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
