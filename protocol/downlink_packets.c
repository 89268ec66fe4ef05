/* SPDX-License-Identifier: MIT */
#include "protocol/downlink_packets.h"

#include "protocol/byte_order.h"
#include "protocol/wire_format.h"

/* Converts commands and CAN frames to the adapter's packet bytes and back, keeping no state. Both
   packet encoders put one header byte before 13-byte frames, so a command travels as a single
   frame whose word is the command code. A receiver decodes the header first, then each frame it
   counts. */
void dualcan_encode_wire_frame(uint8_t *out, uint32_t word, uint8_t info, const uint8_t *data)
{
    dualcan_store_le32(out + DUALCAN_WIRE_WORD, word);
    out[DUALCAN_WIRE_INFO] = info;
    memcpy(out + DUALCAN_WIRE_DATA, data, 8);
}

void dualcan_encode_command_packet(uint8_t *out, uint32_t api_channel, uint32_t code,
                                   const uint8_t *payload)
{
    /* The count of 1 lets a command pass the decoder's length check: 1 + 1 * 13 = 14 bytes. */
    out[0] = (uint8_t)(DUALCAN_HEADER_COMMAND | 1 | (api_channel == 1 ? DUALCAN_HEADER_CHANNEL_2 : 0));
    dualcan_encode_wire_frame(out + 1, code, DUALCAN_COMMAND_INFO, payload);
}

void dualcan_encode_command_pair(uint8_t *payload, uint32_t first, uint32_t second)
{
    dualcan_store_le32(payload, first);
    dualcan_store_le32(payload + 4, second);
}

void dualcan_encode_mode_payload(uint8_t *payload, uint32_t work_mode)
{
    switch (work_mode) {
    case 1:
        dualcan_encode_command_pair(payload, DUALCAN_CMD_MODE_LISTEN_ONLY, DUALCAN_CMD_MODE_OPTION_DEFAULT);
        break;
    case 2:
        dualcan_encode_command_pair(payload, DUALCAN_CMD_MODE_SELF_TEST, DUALCAN_CMD_MODE_OPTION_SELF_TEST);
        break;
    default:
        dualcan_encode_command_pair(payload, DUALCAN_CMD_MODE_NORMAL, DUALCAN_CMD_MODE_OPTION_DEFAULT);
        break;
    }
}

/* n goes into the header unchecked, so the caller keeps it within 1 to DUALCAN_FRAMES_PER_PACKET;
   a larger value could spill into the flag bits. */
uint32_t dualcan_encode_frame_packet(uint8_t *out, const struct dualcan_downlink_frame *frames, uint32_t n,
                                     bool last_of_batch)
{
    uint8_t header = (uint8_t)n;
    uint32_t k;

    for (k = 0; k < n; ++k) {
        /* One bit covers the whole packet: if wire channels 1 and 2 were mixed, every frame would
           decode as API channel 1. */
        if (frames[k].channel == 2)
            header |= DUALCAN_HEADER_CHANNEL_2;
        dualcan_encode_wire_frame(out + 1 + k * DUALCAN_WIRE_FRAME_SIZE, frames[k].word, frames[k].info,
                                  frames[k].data);
    }
    if (last_of_batch)
        header |= DUALCAN_HEADER_LAST_OF_BATCH;
    out[0] = header;
    /* Three frames give 1 + 3 * 13 = 40 bytes. */
    return 1 + n * DUALCAN_WIRE_FRAME_SIZE;
}

bool dualcan_decode_downlink_header(const uint8_t *packet, uint32_t length,
                                    struct dualcan_downlink_header *header)
{
    if (length == 0)
        return false;
    header->frames = packet[0] & DUALCAN_HEADER_COUNT_MASK;
    header->api_channel = (packet[0] & DUALCAN_HEADER_CHANNEL_2) ? 1 : 0;
    header->command = (packet[0] & DUALCAN_HEADER_COMMAND) != 0;
    header->last_of_batch = (packet[0] & DUALCAN_HEADER_LAST_OF_BATCH) != 0;
    /* The fields are already filled when this check fails, so use them only after true. */
    return header->frames != 0 && header->frames <= DUALCAN_FRAMES_PER_PACKET &&
           length == 1 + header->frames * DUALCAN_WIRE_FRAME_SIZE;
}

/* Reads 13 bytes without a length check, so validate the header first; frame k starts at packet +
   1 + k * 13. */
struct dualcan_downlink_frame dualcan_decode_wire_frame(const uint8_t *wire)
{
    struct dualcan_downlink_frame frame;

    frame.word = dualcan_load_le32(wire + DUALCAN_WIRE_WORD);
    frame.info = wire[DUALCAN_WIRE_INFO];
    frame.channel = 0;
    memcpy(frame.data, wire + DUALCAN_WIRE_DATA, sizeof(frame.data));
    return frame;
}
