#include "bit_timing.h"

#include "protocol/timing_table.h"

namespace dualcan {
namespace sim {

namespace {
constexpr uint32_t MIN_BIT_RATE = 5000;
constexpr uint32_t MAX_BIT_RATE = 1000000;
}  // namespace

uint32_t frameBits(bool extended, bool remote, uint32_t length) {
    constexpr uint32_t START = 1, CONTROL = 6, CRC = 15, AFTER_CRC = 1 + 2 + 7 + 3;
    const uint32_t arbitration = extended ? 32 : 12;
    const uint32_t data = remote ? 0 : 8 * (length > 8 ? 8 : length);
    const uint32_t stuffed = START + arbitration + CONTROL + data + CRC;
    return stuffed + stuffed / STUFF_SHARE_DIVISOR + AFTER_CRC;
}

uint32_t bitRateFromTiming(uint32_t timingValue) {
    if (timingValue < DUALCAN_TIMING_ROWS) return TIMING_ROW_TABLE[timingValue].bit_rate;
    uint16_t key = 0;
    if (!dualcan_timing_decode_registers(timingValue, &key)) return 0;
    const uint32_t rate = dualcan_timing_key_bit_rate(key);
    return rate >= MIN_BIT_RATE && rate <= MAX_BIT_RATE ? rate : 0;
}

}  // namespace sim
}  // namespace dualcan
