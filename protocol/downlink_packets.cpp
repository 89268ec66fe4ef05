/*
 * Packs host-to-adapter packets and takes them apart again: a header byte, then wire frames back
 * to back. Commands and bus frames go through one frame writer and so share a layout. A reader
 * first checks the header against the packet's length and then unpacks frame k from offset 1 + k *
 * WIRE_FRAME_SIZE.
 */
#include "protocol/downlink_packets.h"

#include "protocol/byte_order.h"
#include "protocol/wire_format.h"

namespace dualcan {

namespace {
void encodeWireFrame(uint8_t* out, uint32_t word, uint8_t info, const uint8_t data[8]) {
    storeLe32(out + WIRE_WORD, word);
    out[WIRE_INFO] = info;
    for (uint32_t i = 0; i < 8; ++i) out[WIRE_DATA + i] = data[i];
}
}  // namespace

void encodeCommandPacket(uint8_t* out, uint32_t apiChannel, uint32_t code, const uint8_t payload[8]) {
    // A command has exactly one frame, so the count is fixed: for API channel 1 the byte is 0x80 |
    // 1 | 0x10 = 0x91.
    out[0] = static_cast<uint8_t>(HEADER_COMMAND | 1 | (apiChannel == 1 ? HEADER_CHANNEL_2 : 0));
    encodeWireFrame(out + 1, code, COMMAND_INFO, payload);
}

bool decodeDownlinkHeader(const uint8_t* packet, uint32_t length, DownlinkHeader& header) {
    if (length == 0) return false;
    header.frames = packet[0] & HEADER_COUNT_MASK;
    header.apiChannel = (packet[0] & HEADER_CHANNEL_2) ? 1 : 0;
    header.command = (packet[0] & HEADER_COMMAND) != 0;
    header.lastOfBatch = (packet[0] & HEADER_LAST_OF_BATCH) != 0;
    // The length must fit exactly: three frames need 1 + 3 * 13 = 40 bytes. The fields are already
    // filled when this gives false and mean nothing then.
    return header.frames != 0 && header.frames <= FRAMES_PER_PACKET && length == 1 + header.frames * WIRE_FRAME_SIZE;
}

DownlinkFrame decodeWireFrame(const uint8_t* wire) {
    DownlinkFrame frame{};
    frame.word = loadLe32(wire + WIRE_WORD);
    frame.info = wire[WIRE_INFO];
    for (uint32_t i = 0; i < 8; ++i) frame.data[i] = wire[WIRE_DATA + i];
    return frame;
}

// The caller keeps n within 1 to FRAMES_PER_PACKET; out needs 53 bytes for a full packet.
uint32_t encodeFramePacket(uint8_t* out, const DownlinkFrame* frames, uint32_t n, bool lastOfBatch) {
    uint8_t header = static_cast<uint8_t>(n);
    for (uint32_t k = 0; k < n; ++k) {
        if (frames[k].channel == 2) header |= HEADER_CHANNEL_2;
        encodeWireFrame(out + 1 + k * WIRE_FRAME_SIZE, frames[k].word, frames[k].info, frames[k].data);
    }
    if (lastOfBatch) header |= HEADER_LAST_OF_BATCH;
    out[0] = header;
    return 1 + n * WIRE_FRAME_SIZE;
}

}  // namespace dualcan
