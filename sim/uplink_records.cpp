#include "uplink_records.h"

#include <cstdlib>

#include "protocol/record_codec.h"
#include "protocol/wire_format.h"
#include "sim_clock.h"

namespace dualcan {
namespace sim {

namespace {
void writeTimeBase(UplinkWriter& writer, uint64_t clockUs) {
    uint8_t data[8];
    encodeTimeBase(data, clockUs);
    encodeRecord(writer.out + writer.used, 1, DUALCAN_MSG_TIME_BASE, DUALCAN_COMMAND_INFO, data, 0);
    writer.used += DUALCAN_UPLINK_RECORD_SIZE;
    writer.timeBase.sent = true;
    writer.timeBase.lastUs = clockUs;
}
}  // namespace

int32_t clockPpmFromEnvironment() {
    const char* value = std::getenv("DUALCAN_SIM_CLOCK_PPM");
    if (value == nullptr) return 0;
    const long ppm = std::strtol(value, nullptr, 10);
    return ppm > 100000 ? 100000 : ppm < -100000 ? -100000 : static_cast<int32_t>(ppm);
}

bool roomForItem(const UplinkWriter& writer) {
    return writer.used <= writer.room && writer.room - writer.used >= 2 * DUALCAN_UPLINK_RECORD_SIZE;
}

void writeItem(UplinkWriter& writer, const UplinkItem& item) {
    const uint64_t hostUs = item.timeNs > writer.epochNs ? (item.timeNs - writer.epochNs) / NS_PER_US : 0;
    const int64_t driftUs = static_cast<int64_t>(hostUs) * writer.clockPpm / 1000000;
    const uint64_t clockUs = hostUs + static_cast<uint64_t>(driftUs);
    TimeBase& base = writer.timeBase;
    if (!base.sent || clockUs < base.lastUs || clockUs - base.lastUs >= TIME_BASE_PERIOD_US) {
        writeTimeBase(writer, clockUs);
    }
    const uint32_t offset = static_cast<uint32_t>(clockUs - base.lastUs);
    encodeRecord(writer.out + writer.used, item.channel, item.word, item.info, item.data, offset);
    writer.used += DUALCAN_UPLINK_RECORD_SIZE;
}

}  // namespace sim
}  // namespace dualcan
