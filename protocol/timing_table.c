/* SPDX-License-Identifier: MIT */
#include "protocol/timing_table.h"

#include "protocol/adapter_board.h"

/* Fills the fields of dualcan_timing_row by position, so the macro's argument order must stay the
   struct's field order. */
#define ROW_ENTRY(row, key, value, bit_rate, capacity) {row, key, value, bit_rate, capacity},
const struct dualcan_timing_row dualcan_timing_rows[DUALCAN_TIMING_ROWS] = {DUALCAN_TIMING_TABLE(ROW_ENTRY)};
#undef ROW_ENTRY

const struct dualcan_timing_row *dualcan_timing_row_of_key(uint32_t key)
{
    uint32_t i;

    /* Rows' own keys come first, so an extra key that equals one of them would have no effect. */
    for (i = 0; i < DUALCAN_TIMING_ROWS; ++i)
        if (dualcan_timing_rows[i].key == key)
            return &dualcan_timing_rows[i];
/* One test per extra key: 0x0314 returns row 5, whose own key is 0x011C. Both divide the clock by
   32 (4 * 8 and 2 * 16). */
#define EXTRA_KEY(extra, row) \
    if (key == (extra))       \
        return &dualcan_timing_rows[row];
    DUALCAN_TIMING_EXTRA_KEYS(EXTRA_KEY)
#undef EXTRA_KEY
    return NULL;
}

const struct dualcan_timing_row *dualcan_timing_row_of_value(uint32_t value)
{
    uint32_t i;

    for (i = 0; i < DUALCAN_TIMING_ROWS; ++i)
        if (dualcan_timing_rows[i].value == value)
            return &dualcan_timing_rows[i];
    return NULL;
}

uint32_t dualcan_timing_encode_registers(uint32_t key)
{
    /* Key 0x011C becomes 0x4001C01C: 0x1C, mark 0xC0, 0x01, mark 0x40, from the low byte up. */
    return (key & 0xFFu) | DUALCAN_TIMING_REGISTERS_MARK_LOW << 8 | (key & 0xFF00u) << 8 |
           DUALCAN_TIMING_REGISTERS_MARK_HIGH << 24;
}

bool dualcan_timing_decode_registers(uint32_t value, uint16_t *key)
{
    /* Both marks must match before *key is written; on false it keeps its old content. */
    if (((value >> 8) & 0xFFu) != DUALCAN_TIMING_REGISTERS_MARK_LOW ||
        (value >> 24) != DUALCAN_TIMING_REGISTERS_MARK_HIGH)
        return false;
    *key = (uint16_t)(((value >> 8) & 0xFF00u) | (value & 0xFFu));
    return true;
}

uint32_t dualcan_timing_command_value(uint32_t code)
{
    /* Code 3 travels as 3, code 0x001C as 0x4000C01C. */
    return code < DUALCAN_TIMING_ROWS ? code : dualcan_timing_encode_registers(code);
}

uint32_t dualcan_timing_value_of_key(uint16_t key)
{
    const struct dualcan_timing_row *row = dualcan_timing_row_of_key(key);

    /* Sends the row's number, not its value field: keys 0x011C and 0x0314 both give 5. */
    return row ? row->row : dualcan_timing_encode_registers(key);
}

/* btr0: bits 0-5 prescaler - 1, bits 6-7 sjw - 1; btr1: bits 0-3 tseg1 - 1,
 * bits 4-6 tseg2 - 1 (bit 7, three samples, is left 0). */
uint16_t dualcan_timing_key_of(const struct dualcan_bit_timing *timing)
{
    /* The masks wrap what is out of range: a prescaler of 65 is stored as 1. */
    const uint32_t btr0 = ((timing->prescaler - 1) & 0x3Fu) | ((timing->sjw - 1) & 0x3u) << 6;
    const uint32_t btr1 = ((timing->tseg1 - 1) & 0x0Fu) | ((timing->tseg2 - 1) & 0x7u) << 4;

    return (uint16_t)(btr0 << 8 | btr1);
}

struct dualcan_bit_timing dualcan_timing_of_key(uint16_t key)
{
    struct dualcan_bit_timing timing;

    /* Bit 7 of the key is ignored, so 0x80FA read here and packed again by dualcan_timing_key_of
       gives 0x807A. */
    timing.prescaler = ((key >> 8) & 0x3Fu) + 1;
    timing.sjw = ((key >> 14) & 0x3u) + 1;
    timing.tseg1 = (key & 0x0Fu) + 1;
    timing.tseg2 = ((key >> 4) & 0x7u) + 1;
    return timing;
}

uint32_t dualcan_timing_key_bit_rate(uint16_t key)
{
    const struct dualcan_bit_timing t = dualcan_timing_of_key(key);

    /* Key 0x001C divides the clock by 1 * (1 + 13 + 2) = 16. The divisor is at least 3, and the
       quotient is rounded down. */
    return DUALCAN_CAN_CLOCK_HZ / (t.prescaler * (1 + t.tseg1 + t.tseg2));
}
