#include "bit_timing.h"

#include "protocol/timing_table.h"

namespace dualcan {
namespace sim {

namespace {
constexpr uint32_t MIN_BIT_RATE = 5000;
constexpr uint32_t MAX_BIT_RATE = 1000000;
// The controller's time quanta are counted from half the 16 MHz crystal.
constexpr uint32_t QUANTUM_CLOCK_HZ = 8000000;

// btr0: bits 0-5 prescaler - 1; btr1: bits 0-3 segment 1 - 1, bits 4-6
// segment 2 - 1. A bit is the sync quantum plus both segments.
uint32_t bitRateFromRegisters(uint8_t btr0, uint8_t btr1) {
    const uint32_t prescaler = (btr0 & 0x3Fu) + 1;
    const uint32_t quanta = 1 + (btr1 & 0x0Fu) + 1 + ((btr1 >> 4) & 0x07u) + 1;
    return QUANTUM_CLOCK_HZ / (prescaler * quanta);
}
}  // namespace

uint32_t frameBits(bool extended, bool remote, uint32_t length) {
    constexpr uint32_t START = 1, CONTROL = 6, CRC = 15, AFTER_CRC = 1 + 2 + 7 + 3;
    const uint32_t arbitration = extended ? 32 : 12;
    const uint32_t data = remote ? 0 : 8 * (length > 8 ? 8 : length);
    const uint32_t stuffed = START + arbitration + CONTROL + data + CRC;
    return stuffed + stuffed / STUFF_SHARE_DIVISOR + AFTER_CRC;
}

uint32_t bitRateFromTiming(uint32_t timingValue) {
    if (timingValue < TIMING_ROWS) return TIMING_ROW_TABLE[timingValue].bitRate;
    const uint8_t b0 = static_cast<uint8_t>(timingValue);
    const uint8_t b1 = static_cast<uint8_t>(timingValue >> 8);
    const uint8_t b2 = static_cast<uint8_t>(timingValue >> 16);
    const uint8_t b3 = static_cast<uint8_t>(timingValue >> 24);
    if (b1 != 0xC0 || b3 != 0x40) return 0;
    const uint32_t rate = bitRateFromRegisters(b2, b0);
    return rate >= MIN_BIT_RATE && rate <= MAX_BIT_RATE ? rate : 0;
}

}  // namespace sim
}  // namespace dualcan
