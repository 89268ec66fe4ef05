/* SPDX-License-Identifier: MIT */
/*
 * What the adapter sends, as bytes: 16-byte uplink records into stamped
 * frames, and the payloads of its device messages. Pure functions of their
 * arguments, with no device state: what a record means to a device (its
 * load counters, its identity) is applied by the caller, which owns the
 * adapter clock and hands it in by pointer. Plain C99, shared with the
 * kernel driver; C++ callers also get the dualcan:: names below.
 */
#ifndef DUALCAN_PROTOCOL_RECORD_CODEC_H
#define DUALCAN_PROTOCOL_RECORD_CODEC_H

#include "protocol/c_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A frame decoded from an uplink record. */
struct dualcan_uplink_frame {
    uint32_t word;   /* bits 0-28 identifier, bit 29 extended, bit 30 device message */
    uint8_t info;    /* bits 0-3 data length code, bit 4 remote */
    uint8_t channel; /* wire channel 1 or 2 */
    uint8_t data[8];
    uint64_t stamp;  /* microseconds */
};

/* ---- One 16-byte uplink record ---- */

/* Wire channel 1 (markers 0,1,1) or 2 (1,0,1); 0 for any other marking. */
uint8_t dualcan_record_channel(const uint8_t *record);

/* The 21-bit time field, seven bits in each of bytes 13 to 15. */
uint32_t dualcan_record_time_field(const uint8_t *record);

/* Whether a record carries a frame: it names a channel and is not dropped. */
bool dualcan_record_kept(const uint8_t *record);

/* One record, markers of the wire channel (1 or 2) and time field included. */
void dualcan_encode_record(uint8_t *out, uint8_t channel, uint32_t word, uint8_t info,
                           const uint8_t *data, uint32_t time_field);

/* The stamp rule. The stamp of a kept record of wire channel `channel`
 * with time field t, advancing *clock_us as the time-stamp scheme (identity
 * byte 6) says: a DUALCAN_MSG_TIME_BASE on channel 1 sets the clock in any scheme;
 * "6" adds each data record's field to the clock and stamps device
 * messages with the clock; "5" stamps clock + field and keeps the clock;
 * any other scheme takes the field as microseconds within the clock's
 * second. */
uint64_t dualcan_stamp_record(uint64_t *clock_us, uint8_t scheme, uint8_t channel, uint32_t word,
                              const uint8_t *data, uint32_t t);

/* Decodes one record into *frame and stamps it (above); false, leaving
 * *frame and *clock_us alone, for a record without a channel or with the
 * drop bit. */
bool dualcan_decode_record(const uint8_t *record, uint8_t scheme, uint64_t *clock_us,
                           struct dualcan_uplink_frame *frame);

/* ---- Payloads of device messages ---- */

/* DUALCAN_MSG_TIME_BASE (on wire channel 1): hours, then microseconds in the hour. */
uint64_t dualcan_time_base_us(const uint8_t *data);
void dualcan_encode_time_base(uint8_t *data, uint64_t clock_us);

/* DUALCAN_MSG_STATE: whether data byte 1 says the adapter is ready (neither 0x00
 * nor 0xFF). */
bool dualcan_state_ready(const uint8_t *data);

/* DUALCAN_MSG_STATUS: one channel's four bytes. */
struct dualcan_channel_status {
    uint8_t s0; /* MSG_STATUS_S0_* bits */
    uint8_t s1; /* MSG_STATUS_S1_* bits */
    uint8_t receive_errors;
    uint8_t transmit_errors;
};
struct dualcan_channel_status dualcan_status_of(const uint8_t *data, uint32_t api_channel);
void dualcan_encode_status(uint8_t *data, uint32_t api_channel,
                           const struct dualcan_channel_status *status);

/* Where DUALCAN_MSG_IDENTITY_LOW's or DUALCAN_MSG_IDENTITY_HIGH's eight data bytes go among
 * the sixteen identity bytes; DUALCAN_IDENTITY_SIZE for any other word. */
#define DUALCAN_IDENTITY_SIZE 16u
uint32_t dualcan_identity_offset(uint32_t word);

/* ---- One read of the link ---- */

/* What a read decoded to, beside its frames. */
struct dualcan_uplink_tally {
    uint32_t frames;       /* frames written */
    uint32_t on_channel_2; /* of them on wire channel 2 */
    uint64_t clock_us;     /* the adapter clock after the read */
};

/* Decodes the whole records among length bytes (at most DUALCAN_UPLINK_READ_SIZE
 * are looked at) into frames, which has room for DUALCAN_UPLINK_MAX_RECORDS, each
 * kept record stamped by one scheme from clock_us on. */
struct dualcan_uplink_tally dualcan_decode_uplink(const uint8_t *bytes, uint32_t length, uint8_t scheme,
                                                  uint64_t clock_us, struct dualcan_uplink_frame *frames);

#ifdef __cplusplus
}

namespace dualcan {
using UplinkFrame = dualcan_uplink_frame;
using ChannelStatus = dualcan_channel_status;
using UplinkTally = dualcan_uplink_tally;
constexpr uint32_t IDENTITY_SIZE = DUALCAN_IDENTITY_SIZE;
inline uint8_t recordChannel(const uint8_t* record) { return dualcan_record_channel(record); }
inline uint32_t recordTimeField(const uint8_t* record) { return dualcan_record_time_field(record); }
inline bool recordKept(const uint8_t* record) { return dualcan_record_kept(record); }
inline void encodeRecord(uint8_t* out, uint8_t channel, uint32_t word, uint8_t info, const uint8_t data[8],
                         uint32_t timeField) {
    dualcan_encode_record(out, channel, word, info, data, timeField);
}
inline uint64_t timeBaseUs(const uint8_t data[8]) { return dualcan_time_base_us(data); }
inline void encodeTimeBase(uint8_t data[8], uint64_t clockUs) { dualcan_encode_time_base(data, clockUs); }
inline ChannelStatus statusOf(const uint8_t data[8], uint32_t apiChannel) {
    return dualcan_status_of(data, apiChannel);
}
inline void encodeStatus(uint8_t data[8], uint32_t apiChannel, const ChannelStatus& status) {
    dualcan_encode_status(data, apiChannel, &status);
}
inline uint32_t identityOffset(uint32_t word) { return dualcan_identity_offset(word); }
inline UplinkTally decodeUplink(const uint8_t* bytes, uint32_t length, uint8_t scheme, uint64_t clockUs,
                                UplinkFrame* frames) {
    return dualcan_decode_uplink(bytes, length, scheme, clockUs, frames);
}
}  // namespace dualcan
#endif

#endif /* DUALCAN_PROTOCOL_RECORD_CODEC_H */
