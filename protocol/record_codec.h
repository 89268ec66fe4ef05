// What the adapter sends, as bytes: 16-byte uplink records into stamped
// frames, and the payloads of its device messages. Pure functions of their
// arguments, with no device state: what a record means to a device (its
// clock, its load counters) is applied by the caller.
#pragma once

#include <cstdint>

namespace dualcan {

// A frame decoded from an uplink record.
struct UplinkFrame {
    uint32_t word;    // bits 0-28 identifier, bit 29 extended, bit 30 device message
    uint8_t info;     // bits 0-3 data length code, bit 4 remote
    uint8_t channel;  // wire channel 1 or 2
    uint8_t data[8];
    uint64_t stamp;   // microseconds
};

// ---- One 16-byte uplink record ----

// Wire channel 1 (markers 0,1,1) or 2 (1,0,1); 0 for any other marking.
uint8_t recordChannel(const uint8_t* record);

// The 21-bit time field, seven bits in each of bytes 13 to 15.
uint32_t recordTimeField(const uint8_t* record);

// Whether a record carries a frame: it names a channel and is not dropped.
bool recordKept(const uint8_t* record);

// One record, markers of the wire channel (1 or 2) and time field included.
void encodeRecord(uint8_t* out, uint8_t channel, uint32_t word, uint8_t info, const uint8_t data[8],
                  uint32_t timeField);

// ---- Payloads of device messages ----

// MSG_TIME_BASE (on wire channel 1): hours, then microseconds in the hour.
uint64_t timeBaseUs(const uint8_t data[8]);
void encodeTimeBase(uint8_t data[8], uint64_t clockUs);

// MSG_STATUS: one channel's four bytes.
struct ChannelStatus {
    uint8_t s0;  // MSG_STATUS_S0_* bits
    uint8_t s1;  // MSG_STATUS_S1_* bits
    uint8_t receiveErrors;
    uint8_t transmitErrors;
};
ChannelStatus statusOf(const uint8_t data[8], uint32_t apiChannel);
void encodeStatus(uint8_t data[8], uint32_t apiChannel, const ChannelStatus& status);

// Where MSG_IDENTITY_LOW's or MSG_IDENTITY_HIGH's eight data bytes go among
// the sixteen identity bytes; IDENTITY_SIZE for any other word.
constexpr uint32_t IDENTITY_SIZE = 16;
uint32_t identityOffset(uint32_t word);

// ---- One read of the link ----

// What a read decoded to, beside its frames.
struct UplinkTally {
    uint32_t frames;        // frames written
    uint32_t onChannel2;    // of them on wire channel 2
    uint64_t clockUs;       // the adapter clock after the read
};

// Decodes the whole records among length bytes (at most UPLINK_READ_SIZE
// are looked at) into frames, which has room for UPLINK_MAX_RECORDS:
// records without a channel or with the drop bit are skipped, the others
// stamped from clockUs in the identity's time-stamp scheme (byte 6).
UplinkTally decodeUplink(const uint8_t* bytes, uint32_t length, uint8_t scheme, uint64_t clockUs,
                         UplinkFrame* frames);

}  // namespace dualcan
