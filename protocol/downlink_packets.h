/* SPDX-License-Identifier: MIT */
/*
 * What the host sends the adapter, as bytes: command packets and packets of
 * up to four frames, each frame in the 13-byte wire layout; encoded by the
 * library and the kernel driver, decoded by the simulated adapter. Plain
 * C99; C++ callers also get the dualcan:: names below.
 */
#ifndef DUALCAN_PROTOCOL_DOWNLINK_PACKETS_H
#define DUALCAN_PROTOCOL_DOWNLINK_PACKETS_H

#include "protocol/c_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One frame of a transmit batch. */
struct dualcan_downlink_frame {
    uint32_t word;
    uint8_t info;
    uint8_t channel; /* wire channel: 1 for API channel 0, 2 for API channel 1 */
    uint8_t data[8];
};

/* One 13-byte wire frame: word, info byte, eight data bytes. */
void dualcan_encode_wire_frame(uint8_t *out, uint32_t word, uint8_t info, const uint8_t *data);

/* The command packet (DUALCAN_COMMAND_PACKET_SIZE bytes) for api_channel. */
void dualcan_encode_command_packet(uint8_t *out, uint32_t api_channel, uint32_t code,
                                   const uint8_t *payload);

/* A command payload of two little-endian u32: DUALCAN_CMD_SET_MODE's mode value and
 * option, DUALCAN_CMD_SET_TIMING's timing value and 0. */
void dualcan_encode_command_pair(uint8_t *payload, uint32_t first, uint32_t second);

/* DUALCAN_CMD_SET_MODE's payload for a work mode: 0 normal, 1 listen only, 2 self
 * test; any other value is normal. */
void dualcan_encode_mode_payload(uint8_t *payload, uint32_t work_mode);

/* One packet of 1 to DUALCAN_FRAMES_PER_PACKET frames; returns its length. The
 * channel bit is set when any frame is on wire channel 2. */
uint32_t dualcan_encode_frame_packet(uint8_t *out, const struct dualcan_downlink_frame *frames, uint32_t n,
                                     bool last_of_batch);

/* A packet's header byte, as the adapter reads it. */
struct dualcan_downlink_header {
    uint32_t frames;      /* 1 to DUALCAN_FRAMES_PER_PACKET */
    uint32_t api_channel; /* 0, or 1 with DUALCAN_HEADER_CHANNEL_2 */
    bool command;
    bool last_of_batch;
};

/* The header of a packet of length bytes; false when the length does not
 * match the frame count the header gives (the adapter drops such a packet). */
bool dualcan_decode_downlink_header(const uint8_t *packet, uint32_t length,
                                    struct dualcan_downlink_header *header);

/* One 13-byte wire frame, channel left 0 (the header carries it). */
struct dualcan_downlink_frame dualcan_decode_wire_frame(const uint8_t *wire);

#ifdef __cplusplus
}

namespace dualcan {
using DownlinkFrame = dualcan_downlink_frame;
using DownlinkHeader = dualcan_downlink_header;
inline void encodeCommandPacket(uint8_t* out, uint32_t apiChannel, uint32_t code, const uint8_t payload[8]) {
    dualcan_encode_command_packet(out, apiChannel, code, payload);
}
inline uint32_t encodeFramePacket(uint8_t* out, const DownlinkFrame* frames, uint32_t n, bool lastOfBatch) {
    return dualcan_encode_frame_packet(out, frames, n, lastOfBatch);
}
inline bool decodeDownlinkHeader(const uint8_t* packet, uint32_t length, DownlinkHeader& header) {
    return dualcan_decode_downlink_header(packet, length, &header);
}
inline DownlinkFrame decodeWireFrame(const uint8_t* wire) { return dualcan_decode_wire_frame(wire); }
}  // namespace dualcan
#endif

#endif /* DUALCAN_PROTOCOL_DOWNLINK_PACKETS_H */
