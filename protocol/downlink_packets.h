// What the host sends the adapter, as bytes: command packets and packets of
// up to four frames, each frame in the 13-byte wire layout.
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

}  // namespace dualcan
