/* SPDX-License-Identifier: MIT */
/*
 * The bit timings the adapter knows, once. Each row: its number (what
 * DUALCAN_CMD_SET_TIMING carries to select it), its timing key (InitConfig's
 * timingHigh * 256 + timingLow, the controller's BTR0 and BTR1), the 32-bit
 * timing value VCI_SetReference type 0 takes for it, the nominal bit rate
 * and the frame capacity (frames per second at full bus load, the bit rate
 * / 125). Fastest first. Plain C99: expand DUALCAN_TIMING_TABLE with a macro of
 * five arguments, or look rows up with the functions below.
 */
#ifndef DUALCAN_PROTOCOL_TIMING_TABLE_H
#define DUALCAN_PROTOCOL_TIMING_TABLE_H

/*    row key     value       bit/s    frames/s */
#define DUALCAN_TIMING_TABLE(ROW)                        \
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
#define DUALCAN_TIMING_EXTRA_KEYS(KEY) KEY(0x0314, 5)

#define DUALCAN_TIMING_ROWS 15u

/* A timing value that is no row number carries the controller's two
 * bus-timing registers of a key (btr0 * 256 + btr1) as the four bytes btr1,
 * DUALCAN_TIMING_REGISTERS_MARK_LOW, btr0, DUALCAN_TIMING_REGISTERS_MARK_HIGH. */
#define DUALCAN_TIMING_REGISTERS_MARK_LOW 0xC0u
#define DUALCAN_TIMING_REGISTERS_MARK_HIGH 0x40u

/* What no row stands for: the row number of a key or value outside the table. */
#define DUALCAN_TIMING_NO_ROW 0xFFFFFFFFu

#include "protocol/c_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct dualcan_timing_row {
    uint32_t row;
    uint16_t key;
    uint32_t value;
    uint32_t bit_rate;
    uint32_t frame_capacity;
};

/* DUALCAN_TIMING_TABLE's rows, row k at index k. */
extern const struct dualcan_timing_row dualcan_timing_rows[DUALCAN_TIMING_ROWS];

/* The row a timing key selects (its own or an extra key), or NULL. */
const struct dualcan_timing_row *dualcan_timing_row_of_key(uint32_t key);

/* The row whose 32-bit timing value this is, or NULL. */
const struct dualcan_timing_row *dualcan_timing_row_of_value(uint32_t value);

/* A timing key's registers as a timing value (above), bits 16-31 of the key
 * dropped, and back: false for a value without both marks. */
uint32_t dualcan_timing_encode_registers(uint32_t key);
bool dualcan_timing_decode_registers(uint32_t value, uint16_t *key);

/* The value DUALCAN_CMD_SET_TIMING carries for a stored timing code: a code below
 * DUALCAN_TIMING_ROWS is a row number and travels as it is, any other code is a key
 * or value and travels in the registers form. */
uint32_t dualcan_timing_command_value(uint32_t code);

/* The value DUALCAN_CMD_SET_TIMING carries for a key the caller computed from the
 * controller's registers: its row number when a row has that key, else the
 * registers form, also for a key below DUALCAN_TIMING_ROWS (which a stored timing
 * code would send as a row number). */
uint32_t dualcan_timing_value_of_key(uint16_t key);

/* The controller's segments, in time quanta, and the registers' key. */
struct dualcan_bit_timing {
    uint32_t prescaler; /* 1-64 */
    uint32_t sjw;       /* 1-4 */
    uint32_t tseg1;     /* 1-16, propagation and phase segment 1 */
    uint32_t tseg2;     /* 1-8 */
};
uint16_t dualcan_timing_key_of(const struct dualcan_bit_timing *timing);
struct dualcan_bit_timing dualcan_timing_of_key(uint16_t key);

/* The bit rate a key's registers give at DUALCAN_CAN_CLOCK_HZ: the clock
 * over the prescaler and the sync quantum plus both segments. */
uint32_t dualcan_timing_key_bit_rate(uint16_t key);

#ifdef __cplusplus
}

namespace dualcan {
using TimingRow = dualcan_timing_row;
inline constexpr const TimingRow (&TIMING_ROW_TABLE)[DUALCAN_TIMING_ROWS] = dualcan_timing_rows;
}  // namespace dualcan
#endif

#endif /* DUALCAN_PROTOCOL_TIMING_TABLE_H */
