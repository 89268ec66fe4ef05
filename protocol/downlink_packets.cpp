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
    out[0] = static_cast<uint8_t>(HEADER_COMMAND | 1 | (apiChannel == 1 ? HEADER_CHANNEL_2 : 0));
    encodeWireFrame(out + 1, code, COMMAND_INFO, payload);
}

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
