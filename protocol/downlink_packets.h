// What the host sends the adapter, as bytes: command packets and packets of
// up to four frames, each frame in the 13-byte wire layout; encoded by the
// library, decoded by the simulated adapter.
#pragma once

#include <cstdint>

namespace dualcan {

// One frame of a transmit batch.
struct DownlinkFrame {
    uint32_t word;
    uint8_t info;
    uint8_t channel;  // wire channel: 1 for API channel 0, 2 for API channel 1
    uint8_t data[8];
};

// The command packet (COMMAND_PACKET_SIZE bytes) for apiChannel.
void encodeCommandPacket(uint8_t* out, uint32_t apiChannel, uint32_t code, const uint8_t payload[8]);

// One packet of 1 to FRAMES_PER_PACKET frames; returns its length. The
// channel bit is set when any frame is on wire channel 2.
uint32_t encodeFramePacket(uint8_t* out, const DownlinkFrame* frames, uint32_t n, bool lastOfBatch);

// A packet's header byte, as the adapter reads it.
struct DownlinkHeader {
    uint32_t frames;      // 1 to FRAMES_PER_PACKET
    uint32_t apiChannel;  // 0, or 1 with HEADER_CHANNEL_2
    bool command;
    bool lastOfBatch;
};

// The header of a packet of length bytes; false when the length does not
// match the frame count the header gives (the adapter drops such a packet).
bool decodeDownlinkHeader(const uint8_t* packet, uint32_t length, DownlinkHeader& header);

// One 13-byte wire frame, channel left 0 (the header carries it).
DownlinkFrame decodeWireFrame(const uint8_t* wire);

}  // namespace dualcan
