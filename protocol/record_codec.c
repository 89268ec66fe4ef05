/* SPDX-License-Identifier: MIT */
#include "protocol/record_codec.h"

#include "protocol/byte_order.h"
#include "protocol/wire_format.h"

#define US_PER_HOUR 3600000000u
#define US_PER_SECOND 1000000u

uint8_t dualcan_record_channel(const uint8_t *record)
{
    const bool m1 = (record[DUALCAN_UPLINK_TIME] & DUALCAN_UPLINK_MARKER) != 0;
    const bool m2 = (record[DUALCAN_UPLINK_TIME + 1] & DUALCAN_UPLINK_MARKER) != 0;
    const bool m3 = (record[DUALCAN_UPLINK_TIME + 2] & DUALCAN_UPLINK_MARKER) != 0;

    if (!m1 && m2 && m3)
        return 1;
    if (m1 && !m2 && m3)
        return 2;
    return 0;
}

uint32_t dualcan_record_time_field(const uint8_t *record)
{
    return (uint32_t)(record[DUALCAN_UPLINK_TIME + 2] & DUALCAN_UPLINK_TIME_BITS) << 14 |
           (uint32_t)(record[DUALCAN_UPLINK_TIME + 1] & DUALCAN_UPLINK_TIME_BITS) << 7 |
           (uint32_t)(record[DUALCAN_UPLINK_TIME] & DUALCAN_UPLINK_TIME_BITS);
}

bool dualcan_record_kept(const uint8_t *record)
{
    return dualcan_record_channel(record) != 0 && !(record[DUALCAN_UPLINK_INFO] & DUALCAN_INFO_DROP);
}

void dualcan_encode_record(uint8_t *out, uint8_t channel, uint32_t word, uint8_t info,
                           const uint8_t *data, uint32_t time_field)
{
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

uint64_t dualcan_stamp_record(uint64_t *clock_us, uint8_t scheme, uint8_t channel, uint32_t word,
                              const uint8_t *data, uint32_t t)
{
    uint32_t within_second;

    if (channel == 1 && word == DUALCAN_MSG_TIME_BASE) {
        *clock_us = dualcan_time_base_us(data);
        return *clock_us;
    }
    if (scheme == DUALCAN_MSG_IDENTITY_SCHEME_ACCUMULATE) {
        if (!(word & DUALCAN_ID_DEVICE_MESSAGE))
            *clock_us += t;
        return *clock_us;
    }
    if (scheme == DUALCAN_MSG_IDENTITY_SCHEME_OFFSET)
        return *clock_us + t;
    *clock_us = dualcan_div_u64_rem(*clock_us, US_PER_SECOND, &within_second) * US_PER_SECOND + t;
    return *clock_us;
}

bool dualcan_decode_record(const uint8_t *record, uint8_t scheme, uint64_t *clock_us,
                           struct dualcan_uplink_frame *frame)
{
    const uint8_t channel = dualcan_record_channel(record);

    if (channel == 0 || (record[DUALCAN_UPLINK_INFO] & DUALCAN_INFO_DROP))
        return false;
    frame->word = dualcan_load_le32(record + DUALCAN_UPLINK_WORD);
    frame->info = record[DUALCAN_UPLINK_INFO];
    frame->channel = channel;
    memcpy(frame->data, record + DUALCAN_UPLINK_DATA, sizeof(frame->data));
    frame->stamp = dualcan_stamp_record(clock_us, scheme, channel, frame->word, frame->data,
                                        dualcan_record_time_field(record));
    return true;
}

uint64_t dualcan_time_base_us(const uint8_t *data)
{
    return (uint64_t)dualcan_load_le32(data) * US_PER_HOUR + dualcan_load_le32(data + 4);
}

void dualcan_encode_time_base(uint8_t *data, uint64_t clock_us)
{
    uint32_t in_hour;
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
    return DUALCAN_IDENTITY_SIZE;
}

struct dualcan_channel_status dualcan_status_of(const uint8_t *data, uint32_t api_channel)
{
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

    if (length > DUALCAN_UPLINK_READ_SIZE)
        length = DUALCAN_UPLINK_READ_SIZE;
    records = length / DUALCAN_UPLINK_RECORD_SIZE;
    for (r = 0; r < records; ++r) {
        struct dualcan_uplink_frame *frame = frames + tally.frames;
        const uint8_t *record = bytes + r * DUALCAN_UPLINK_RECORD_SIZE;

        if (!dualcan_decode_record(record, scheme, &clock_us, frame))
            continue;
        tally.on_channel_2 += frame->channel == 2;
        tally.frames++;
    }
    tally.clock_us = clock_us;
    return tally;
}
