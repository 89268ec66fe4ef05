#include "link/downlink.h"

#include "link/host_loader.h"
#include "protocol/downlink_packets.h"
#include "protocol/wire_format.h"

namespace dualcan {

namespace {
uint32_t writePacket(DeviceSlot& slot, uint8_t* packet, uint32_t length) {
    const HostLibrary* host = hostLibrary();
    uint32_t ioLength = length;
    const LinkFlag::Snapshot before = slot.linkUp.snapshot();
    if (host == nullptr ||
        host->writeData(slot.usbIndex.load(std::memory_order_relaxed), packet, &ioLength) == 0) {
        linkFailed(slot, before);
        return DUALCAN_LINK_WRITE_FAILED;
    }
    return DUALCAN_LINK_OK;
}
}  // namespace

uint32_t sendCommand(DeviceSlot& slot, uint32_t apiChannel, uint32_t code, const uint8_t payload[8]) {
    uint8_t packet[DUALCAN_COMMAND_PACKET_SIZE];
    encodeCommandPacket(packet, apiChannel, code, payload);
    return writePacket(slot, packet, DUALCAN_COMMAND_PACKET_SIZE);
}

uint32_t sendFrames(DeviceSlot& slot, const BatchEntry* batch, uint32_t n) {
    if (n == 0 || n > DUALCAN_MAX_BATCH) return DUALCAN_LINK_OK;
    for (uint32_t first = 0; first < n; first += DUALCAN_FRAMES_PER_PACKET) {
        const uint32_t inPacket = n - first < DUALCAN_FRAMES_PER_PACKET ? n - first : DUALCAN_FRAMES_PER_PACKET;
        uint8_t packet[DUALCAN_MAX_PACKET_SIZE];
        const uint32_t length = encodeFramePacket(packet, batch + first, inPacket, first + inPacket == n);
        for (uint32_t k = 0; k < inPacket; ++k) {
            saturatingIncrement(slot.channels[dualcan_api_channel(batch[first + k].channel)].loadCounter);
        }
        if (writePacket(slot, packet, length) != DUALCAN_LINK_OK) return DUALCAN_LINK_WRITE_FAILED;
    }
    return DUALCAN_LINK_OK;
}

}  // namespace dualcan
