/* SPDX-License-Identifier: MIT */
#include "protocol/record_codec.h"

#include "protocol/byte_order.h"
#include "protocol/wire_format.h"

/* Unpacks uplink records into stamped frames and packs the same layout, along with the payloads of
   device messages. Decoding takes channel and time field from one loaded word, turns away records
   that carry no frame, and only then computes the stamp. The adapter clock is the one thing
   carried from record to record, so records must be decoded in arrival order: a stamp may move the
   clock that the next one starts from. */
#define US_PER_HOUR 3600000000u
#define US_PER_SECOND 1000000u

/* Bytes 13-15 as one word: the markers in bits 7, 15 and 23, the time
 * field's seven-bit groups below each. One load and a few masks per record
 * on the worker's path. */
#define TIME_BYTES_MARKERS 0x808080u
#define TIME_BYTES_CHANNEL_1 0x808000u /* markers 0,1,1 */
#define TIME_BYTES_CHANNEL_2 0x800080u /* markers 1,0,1 */

static inline uint32_t time_bytes(const uint8_t *record)
{
    /* Bytes 12-15 in one load (a compiler makes one of the four byte
     * loads), byte 12 shifted out. */
    return dualcan_load_le32(record + DUALCAN_UPLINK_TIME - 1) >> 8;
}

static inline uint8_t channel_of(uint32_t tb)
{
    const uint32_t markers = tb & TIME_BYTES_MARKERS;

    return markers == TIME_BYTES_CHANNEL_1 ? 1 : markers == TIME_BYTES_CHANNEL_2 ? 2 : 0;
}

static inline uint32_t time_field_of(uint32_t tb)
{
    /* The shifts close the gaps the marker bits leave. Bytes 0x81, 0x02, 0x83 load as 0x830281 and
       give 1 + (2 << 7) + (3 << 14) = 49409. */
    return (tb & 0x7Fu) | (tb >> 1 & 0x3F80u) | (tb >> 2 & 0x1FC000u);
}

uint8_t dualcan_record_channel(const uint8_t *record)
{
    return channel_of(time_bytes(record));
}

uint32_t dualcan_record_time_field(const uint8_t *record)
{
    return time_field_of(time_bytes(record));
}

bool dualcan_record_kept(const uint8_t *record)
{
    return channel_of(time_bytes(record)) != 0 && !(record[DUALCAN_UPLINK_INFO] & DUALCAN_INFO_DROP);
}

void dualcan_encode_record(uint8_t *out, uint8_t channel, uint32_t word, uint8_t info,
                           const uint8_t *data, uint32_t time_field)
{
    /* Any channel other than 2 gets the markers of channel 1, so a record without a channel cannot
       be made here. Time field bits above the 21st are lost. */
    const uint8_t m1 = channel == 2 ? DUALCAN_UPLINK_MARKER : 0;
    const uint8_t m2 = channel == 2 ? 0 : DUALCAN_UPLINK_MARKER;

    dualcan_store_le32(out + DUALCAN_UPLINK_WORD, word);
    out[DUALCAN_UPLINK_INFO] = info;
    memcpy(out + DUALCAN_UPLINK_DATA, data, 8);
    out[DUALCAN_UPLINK_TIME] = (uint8_t)(m1 | (time_field & DUALCAN_UPLINK_TIME_BITS));
    out[DUALCAN_UPLINK_TIME + 1] = (uint8_t)(m2 | ((time_field >> 7) & DUALCAN_UPLINK_TIME_BITS));
    out[DUALCAN_UPLINK_TIME + 2] =
        (uint8_t)(DUALCAN_UPLINK_MARKER | ((time_field >> 14) & DUALCAN_UPLINK_TIME_BITS));
}

static inline uint64_t stamp_of(uint64_t *clock_us, uint8_t scheme, uint8_t channel, uint32_t word,
                                const uint8_t *data, uint32_t t)
{
    uint32_t within_second;

    /* The channel is tested too: the same word on channel 2 is stamped by the scheme like other
       records. For a time base the field t is ignored and the payload alone gives the stamp. */
    if (channel == 1 && word == DUALCAN_MSG_TIME_BASE) {
        *clock_us = dualcan_time_base_us(data);
        return *clock_us;
    }
    if (scheme == DUALCAN_MSG_IDENTITY_SCHEME_ACCUMULATE) {
        /* From a clock of 1000, data records with fields 5 and 7 are stamped 1005 and 1012. */
        if (!(word & DUALCAN_ID_DEVICE_MESSAGE))
            *clock_us += t;
        return *clock_us;
    }
    if (scheme == DUALCAN_MSG_IDENTITY_SCHEME_OFFSET)
        return *clock_us + t;
    *clock_us = dualcan_div_u64_rem(*clock_us, US_PER_SECOND, &within_second) * US_PER_SECOND + t;
    /* With the clock at 5300000 and t = 400000, the second begins at 5000000 and the stamp is
       5400000. */
    return *clock_us;
}

uint64_t dualcan_stamp_record(uint64_t *clock_us, uint8_t scheme, uint8_t channel, uint32_t word,
                              const uint8_t *data, uint32_t t)
{
    return stamp_of(clock_us, scheme, channel, word, data, t);
}

bool dualcan_decode_record(const uint8_t *record, uint8_t scheme, uint64_t *clock_us,
                           struct dualcan_uplink_frame *frame)
{
    const uint32_t tb = time_bytes(record);
    struct dualcan_uplink_frame f;

    f.channel = channel_of(tb);
    f.info = record[DUALCAN_UPLINK_INFO];
    /* This must come before stamp_of, which could otherwise add a rejected record's time to the
       clock and shift the stamps after it. */
    if (f.channel == 0 || (f.info & DUALCAN_INFO_DROP))
        return false;
    /* Built here and stored whole: a store through frame could alias the
     * record's bytes and would make every later byte a fresh load. */
    f.word = dualcan_load_le32(record + DUALCAN_UPLINK_WORD);
    memcpy(f.data, record + DUALCAN_UPLINK_DATA, sizeof(f.data));
    f.stamp = stamp_of(clock_us, scheme, f.channel, f.word, f.data, time_field_of(tb));
    *frame = f;
    return true;
}


uint64_t dualcan_time_base_us(const uint8_t *data)
{
    /* The cast keeps the product in 64 bits; 32 would overflow from hour 2 on. Hours 2 and 500
       microseconds give 7200000500. */
    return (uint64_t)dualcan_load_le32(data) * US_PER_HOUR + dualcan_load_le32(data + 4);
}

void dualcan_encode_time_base(uint8_t *data, uint64_t clock_us)
{
    uint32_t in_hour;
    /* The remainder stays below 3600000000, so it fits the payload's second 32-bit word. */
    const uint64_t hours = dualcan_div_u64_rem(clock_us, US_PER_HOUR, &in_hour);

    dualcan_store_le32(data, (uint32_t)hours);
    dualcan_store_le32(data + 4, in_hour);
}

bool dualcan_state_ready(const uint8_t *data)
{
    const uint8_t state = data[DUALCAN_MSG_STATE_BYTE];

    return state != DUALCAN_MSG_STATE_NONE && state != DUALCAN_MSG_STATE_INVALID;
}

uint32_t dualcan_identity_offset(uint32_t word)
{
    if (word == DUALCAN_MSG_IDENTITY_LOW)
        return 0;
    if (word == DUALCAN_MSG_IDENTITY_HIGH)
        return 8;
    /* One past the last identity byte, so a caller must check for it before using the result as an
       offset. */
    return DUALCAN_IDENTITY_SIZE;
}

struct dualcan_channel_status dualcan_status_of(const uint8_t *data, uint32_t api_channel)
{
    /* Channel 1 selects the second group of bytes, any other value the first. */
    const uint8_t *s = data + DUALCAN_MSG_STATUS_BYTES_PER_CHANNEL * (api_channel == 1 ? 1 : 0);
    struct dualcan_channel_status status;

    status.s0 = s[0];
    status.s1 = s[1];
    status.receive_errors = s[2];
    status.transmit_errors = s[3];
    return status;
}

void dualcan_encode_status(uint8_t *data, uint32_t api_channel,
                           const struct dualcan_channel_status *status)
{
    /* Only the selected channel's group is written, so filling in both channels takes two calls. */
    uint8_t *s = data + DUALCAN_MSG_STATUS_BYTES_PER_CHANNEL * (api_channel == 1 ? 1 : 0);

    s[0] = status->s0;
    s[1] = status->s1;
    s[2] = status->receive_errors;
    s[3] = status->transmit_errors;
}

struct dualcan_uplink_tally dualcan_decode_uplink(const uint8_t *bytes, uint32_t length, uint8_t scheme,
                                                  uint64_t clock_us, struct dualcan_uplink_frame *frames)
{
    struct dualcan_uplink_tally tally = {0, 0, 0};
    uint32_t records, r;

    /* The cap keeps the loop from writing more frames than the caller's array has room for. */
    if (length > DUALCAN_UPLINK_READ_SIZE)
        length = DUALCAN_UPLINK_READ_SIZE;
    /* A partial record at the end is ignored: 40 bytes hold two records, and the last 8 are not
       read. */
    records = length / DUALCAN_UPLINK_RECORD_SIZE;
    for (r = 0; r < records; ++r) {
        /* A rejected record does not advance the tally, so the next one reuses its slot and the
           frames stay packed without gaps. */
        struct dualcan_uplink_frame *frame = frames + tally.frames;
        const uint8_t *record = bytes + r * DUALCAN_UPLINK_RECORD_SIZE;

        if (!dualcan_decode_record(record, scheme, &clock_us, frame))
            continue;
        tally.on_channel_2 += frame->channel == 2;
        tally.frames++;
    }
    /* The clock was passed by value; the caller must hand this result to the next read to continue
       the time. */
    tally.clock_us = clock_us;
    return tally;
}
