#include "uplink_records.h"

#include "protocol/byte_order.h"
#include "protocol/wire_format.h"
#include "sim_clock.h"

namespace dualcan {
namespace sim {

namespace {
constexpr uint64_t US_PER_HOUR = 3600000000ull;

void writeTimeBase(UplinkWriter& writer, uint64_t clockUs) {
    uint8_t data[8];
    storeLe32(data, static_cast<uint32_t>(clockUs / US_PER_HOUR));
    storeLe32(data + 4, static_cast<uint32_t>(clockUs % US_PER_HOUR));
    encodeRecord(writer.out + writer.used, 1, MSG_TIME_BASE, COMMAND_INFO, data, 0);
    writer.used += UPLINK_RECORD_SIZE;
    writer.timeBase.sent = true;
    writer.timeBase.lastUs = clockUs;
}
}  // namespace

void encodeRecord(uint8_t* out, uint8_t channel, uint32_t word, uint8_t info, const uint8_t data[8],
                  uint32_t timeField) {
    storeLe32(out + UPLINK_WORD, word);
    out[UPLINK_INFO] = info;
    for (int i = 0; i < 8; ++i) out[UPLINK_DATA + i] = data[i];
    // Channel 1 is marked (0, 1, 1), channel 2 (1, 0, 1).
    const uint8_t m1 = channel == 2 ? UPLINK_MARKER : 0;
    const uint8_t m2 = channel == 2 ? 0 : UPLINK_MARKER;
    out[UPLINK_TIME] = static_cast<uint8_t>(m1 | (timeField & UPLINK_TIME_BITS));
    out[UPLINK_TIME + 1] = static_cast<uint8_t>(m2 | ((timeField >> 7) & UPLINK_TIME_BITS));
    out[UPLINK_TIME + 2] = static_cast<uint8_t>(UPLINK_MARKER | ((timeField >> 14) & UPLINK_TIME_BITS));
}

bool roomForItem(const UplinkWriter& writer) {
    return writer.used <= writer.room && writer.room - writer.used >= 2 * UPLINK_RECORD_SIZE;
}

void writeItem(UplinkWriter& writer, const UplinkItem& item) {
    const uint64_t clockUs = item.timeNs > writer.epochNs ? (item.timeNs - writer.epochNs) / NS_PER_US : 0;
    TimeBase& base = writer.timeBase;
    if (!base.sent || clockUs < base.lastUs || clockUs - base.lastUs >= TIME_BASE_PERIOD_US) {
        writeTimeBase(writer, clockUs);
    }
    const uint32_t offset = static_cast<uint32_t>(clockUs - base.lastUs);
    encodeRecord(writer.out + writer.used, item.channel, item.word, item.info, item.data, offset);
    writer.used += UPLINK_RECORD_SIZE;
}

}  // namespace sim
}  // namespace dualcan
