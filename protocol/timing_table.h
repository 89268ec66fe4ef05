/* SPDX-License-Identifier: MIT */
/*
 * The bit timings the adapter knows, once. Each row: its number (what
 * CMD_SET_TIMING carries to select it), its timing key (InitConfig's
 * timingHigh * 256 + timingLow, the controller's BTR0 and BTR1), the 32-bit
 * timing value VCI_SetReference type 0 takes for it, the nominal bit rate
 * and the frame capacity (frames per second at full bus load, the bit rate
 * / 125). Fastest first. Plain C99: expand TIMING_TABLE with a macro of
 * five arguments.
 */
#ifndef DUALCAN_PROTOCOL_TIMING_TABLE_H
#define DUALCAN_PROTOCOL_TIMING_TABLE_H

/*    row key     value       bit/s    frames/s */
#define TIMING_TABLE(ROW)                        \
    ROW(0, 0x0014, 0x00060003, 1000000, 8000) \
    ROW(1, 0x0016, 0x00060004, 800000, 6400)  \
    ROW(2, 0x80B6, 0x000080B6, 675000, 5400)  \
    ROW(3, 0x001C, 0x00060007, 500000, 4000)  \
    ROW(4, 0x80FA, 0x000080FA, 400000, 3200)  \
    ROW(5, 0x011C, 0x001C0008, 250000, 2000)  \
    ROW(6, 0x81FA, 0x000081FA, 200000, 1600)  \
    ROW(7, 0x031C, 0x001C0011, 125000, 1000)  \
    ROW(8, 0x041C, 0x00160023, 100000, 800)   \
    ROW(9, 0x83FF, 0x000083FF, 80000, 640)    \
    ROW(10, 0x091C, 0x001C002C, 50000, 400)   \
    ROW(11, 0x87FF, 0x000087FF, 40000, 320)   \
    ROW(12, 0x181C, 0x001600B3, 20000, 160)   \
    ROW(13, 0x311C, 0x001C00E0, 10000, 80)    \
    ROW(14, 0xBFFF, 0x001C01C1, 5000, 40)

/* Keys that select a row beside its own: KEY(key, row). */
#define TIMING_EXTRA_KEYS(KEY) KEY(0x0314, 5)

#define TIMING_ROWS 15u

#ifdef __cplusplus
#include <cstdint>

namespace dualcan {

struct TimingRow {
    uint32_t row;
    uint16_t key;
    uint32_t value;
    uint32_t bitRate;
    uint32_t frameCapacity;
};

struct TimingExtraKey {
    uint16_t key;
    uint32_t row;
};

#define DUALCAN_TIMING_ROW(row, key, value, bitRate, capacity) TimingRow{row, key, value, bitRate, capacity},
constexpr TimingRow TIMING_ROW_TABLE[] = {TIMING_TABLE(DUALCAN_TIMING_ROW)};
#undef DUALCAN_TIMING_ROW

#define DUALCAN_TIMING_KEY(key, row) TimingExtraKey{key, row},
constexpr TimingExtraKey TIMING_EXTRA_KEY_TABLE[] = {TIMING_EXTRA_KEYS(DUALCAN_TIMING_KEY)};
#undef DUALCAN_TIMING_KEY

static_assert(sizeof(TIMING_ROW_TABLE) / sizeof(TIMING_ROW_TABLE[0]) == TIMING_ROWS, "one entry per row");

}  // namespace dualcan
#endif

#endif /* DUALCAN_PROTOCOL_TIMING_TABLE_H */
