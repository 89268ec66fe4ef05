/*
 * Turns the adapter's uplink records into stamped frames, and packs records and message payloads
 * the other way. A read is decoded in order with one running clock, so a time base message affects
 * the records after it and not those before. The clock comes in as an argument and goes back in
 * the tally; the caller hands it to the next read, since nothing is kept here between calls.
 */
#include "protocol/record_codec.h"

#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/wire_format.h"

namespace dualcan {

namespace {
constexpr uint64_t US_PER_HOUR = 3600000000ull;
constexpr uint64_t US_PER_SECOND = 1000000ull;

// Stamp of one kept record, advancing clockUs as the scheme says: "6" adds
// each data record's time field to the clock, "5" stamps clock + field, any
// other scheme takes the field as microseconds within the clock's second.
uint64_t stampOf(uint64_t& clockUs, uint8_t scheme, uint8_t channel, uint32_t word, const uint8_t* data,
                 uint64_t t) {
    // A time base sets the clock outright, whatever the scheme, but only on channel 1.
    if (channel == 1 && word == MSG_TIME_BASE) {
        clockUs = timeBaseUs(data);
        return clockUs;
    }
    if (scheme == MSG_IDENTITY_SCHEME_ACCUMULATE) {
        if (word & ID_DEVICE_MESSAGE) return clockUs;
        clockUs += t;
        return clockUs;
    }
    // The clock stays put: at 5000000 a field of 300 gives 5000300, and the next record counts
    // from 5000000 again.
    if (scheme == MSG_IDENTITY_SCHEME_OFFSET) return clockUs + t;
    // The division cuts the clock to its whole second first: 7250000 with a field of 400000 gives
    // 7400000.
    clockUs = clockUs / US_PER_SECOND * US_PER_SECOND + t;
    return clockUs;
}

}  // namespace

// A record filled with zeros or with 0xFF names no channel, since equal markers match neither
// pattern.
uint8_t recordChannel(const uint8_t* record) {
    const bool m1 = record[UPLINK_TIME] & UPLINK_MARKER;
    const bool m2 = record[UPLINK_TIME + 1] & UPLINK_MARKER;
    const bool m3 = record[UPLINK_TIME + 2] & UPLINK_MARKER;
    if (!m1 && m2 && m3) return 1;
    if (m1 && !m2 && m3) return 2;
    return 0;
}

uint32_t recordTimeField(const uint8_t* record) {
    // The lowest seven bits come first: bytes 0x81, 0x02, 0x83 carry 1, 2 and 3, which make 3 *
    // 16384 + 2 * 128 + 1 = 49409.
    return static_cast<uint32_t>(record[UPLINK_TIME + 2] & UPLINK_TIME_BITS) << 14 |
           static_cast<uint32_t>(record[UPLINK_TIME + 1] & UPLINK_TIME_BITS) << 7 |
           static_cast<uint32_t>(record[UPLINK_TIME] & UPLINK_TIME_BITS);
}

bool recordKept(const uint8_t* record) {
    return recordChannel(record) != 0 && !(record[UPLINK_INFO] & INFO_DROP);
}

void encodeRecord(uint8_t* out, uint8_t channel, uint32_t word, uint8_t info, const uint8_t data[8],
                  uint32_t timeField) {
    storeLe32(out + UPLINK_WORD, word);
    out[UPLINK_INFO] = info;
    for (uint32_t i = 0; i < 8; ++i) out[UPLINK_DATA + i] = data[i];
    // Any channel other than 2 is marked as channel 1. The masks below cut the time field to 21
    // bits, so it wraps at 2097152.
    const uint8_t m1 = channel == 2 ? UPLINK_MARKER : 0;
    const uint8_t m2 = channel == 2 ? 0 : UPLINK_MARKER;
    out[UPLINK_TIME] = static_cast<uint8_t>(m1 | (timeField & UPLINK_TIME_BITS));
    out[UPLINK_TIME + 1] = static_cast<uint8_t>(m2 | ((timeField >> 7) & UPLINK_TIME_BITS));
    out[UPLINK_TIME + 2] = static_cast<uint8_t>(UPLINK_MARKER | ((timeField >> 14) & UPLINK_TIME_BITS));
}

uint64_t timeBaseUs(const uint8_t data[8]) {
    // Widened before multiplying: two hours are 7200000000 microseconds, too many for 32 bits.
    return static_cast<uint64_t>(loadLe32(data)) * US_PER_HOUR + loadLe32(data + 4);
}

void encodeTimeBase(uint8_t data[8], uint64_t clockUs) {
    storeLe32(data, static_cast<uint32_t>(clockUs / US_PER_HOUR));
    storeLe32(data + 4, static_cast<uint32_t>(clockUs % US_PER_HOUR));
}

uint32_t identityOffset(uint32_t word) {
    return word == MSG_IDENTITY_LOW ? 0 : word == MSG_IDENTITY_HIGH ? 8 : IDENTITY_SIZE;
}

ChannelStatus statusOf(const uint8_t data[8], uint32_t apiChannel) {
    const uint8_t* s = data + MSG_STATUS_BYTES_PER_CHANNEL * (apiChannel == 1 ? 1 : 0);
    return {s[0], s[1], s[2], s[3]};
}

void encodeStatus(uint8_t data[8], uint32_t apiChannel, const ChannelStatus& status) {
    // Only this channel's half is written, so two calls fill one payload.
    uint8_t* s = data + MSG_STATUS_BYTES_PER_CHANNEL * (apiChannel == 1 ? 1 : 0);
    s[0] = status.s0;
    s[1] = status.s1;
    s[2] = status.receiveErrors;
    s[3] = status.transmitErrors;
}

UplinkTally decodeUplink(const uint8_t* bytes, uint32_t length, uint8_t scheme, uint64_t clockUs,
                         UplinkFrame* frames) {
    // The cap keeps count within 4096 / 16 = 256, the room frames has. Bytes after the last whole
    // record are ignored: a length of 40 gives two records.
    if (length > UPLINK_READ_SIZE) length = UPLINK_READ_SIZE;
    const uint32_t records = length / UPLINK_RECORD_SIZE;
    uint32_t onChannel2 = 0;
    uint32_t count = 0;
    for (uint32_t r = 0; r < records; ++r) {
        const uint8_t* record = bytes + r * UPLINK_RECORD_SIZE;
        const uint8_t channel = recordChannel(record);
        // Skipped before stampOf, where the record's time field could move the clock.
        if (channel == 0 || (record[UPLINK_INFO] & INFO_DROP)) continue;
        UplinkFrame frame;
        frame.word = loadLe32(record + UPLINK_WORD);
        frame.info = record[UPLINK_INFO];
        frame.channel = channel;
        std::memcpy(frame.data, record + UPLINK_DATA, sizeof frame.data);
        frame.stamp = stampOf(clockUs, scheme, channel, frame.word, frame.data, recordTimeField(record));
        frames[count++] = frame;
        onChannel2 += channel == 2;
    }
    return {count, onChannel2, clockUs};
}

}  // namespace dualcan
