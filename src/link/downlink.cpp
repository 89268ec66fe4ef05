#include "link/downlink.h"

#include "protocol/byte_order.h"
#include "link/host_library.h"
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
        return LINK_WRITE_FAILED;
    }
    return LINK_OK;
}

void encodeWireFrame(uint8_t* out, uint32_t word, uint8_t info, const uint8_t data[8]) {
    storeLe32(out + WIRE_WORD, word);
    out[WIRE_INFO] = info;
    for (int i = 0; i < 8; ++i) out[WIRE_DATA + i] = data[i];
}
}  // namespace

uint32_t sendCommand(DeviceSlot& slot, uint32_t apiChannel, uint32_t code, const uint8_t payload[8]) {
    uint8_t packet[COMMAND_PACKET_SIZE];
    packet[0] = HEADER_COMMAND | 1 | (apiChannel == 1 ? HEADER_CHANNEL_2 : 0);
    encodeWireFrame(packet + 1, code, COMMAND_INFO, payload);
    return writePacket(slot, packet, COMMAND_PACKET_SIZE);
}

uint32_t sendFrames(DeviceSlot& slot, const BatchEntry* batch, uint32_t n) {
    if (n == 0 || n > MAX_BATCH) return LINK_OK;
    for (uint32_t first = 0; first < n; first += FRAMES_PER_PACKET) {
        const uint32_t inPacket = n - first < FRAMES_PER_PACKET ? n - first : FRAMES_PER_PACKET;
        uint8_t packet[MAX_PACKET_SIZE];
        uint8_t header = static_cast<uint8_t>(inPacket);
        for (uint32_t k = 0; k < inPacket; ++k) {
            const BatchEntry& entry = batch[first + k];
            if (entry.channel == 2) header |= HEADER_CHANNEL_2;
            encodeWireFrame(packet + 1 + k * WIRE_FRAME_SIZE, entry.word, entry.info, entry.data);
            saturatingIncrement(slot.channels[entry.channel == 2 ? 1 : 0].loadCounter);
        }
        if (first + inPacket == n) header |= HEADER_LAST_OF_BATCH;
        packet[0] = header;
        if (writePacket(slot, packet, 1 + inPacket * WIRE_FRAME_SIZE) != LINK_OK) {
            return LINK_WRITE_FAILED;
        }
    }
    return LINK_OK;
}

}  // namespace dualcan
