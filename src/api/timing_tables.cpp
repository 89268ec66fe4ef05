#include "api/timing_tables.h"

#include "protocol/timing_table.h"

namespace dualcan {

// A key or value in neither table is kept as the code itself, capacity 1.
Timing timingFromKey(uint32_t key) {
    for (const TimingRow& row : TIMING_ROW_TABLE) {
        if (row.key == key) return {row.row, row.frameCapacity};
    }
    for (const TimingExtraKey& extra : TIMING_EXTRA_KEY_TABLE) {
        if (extra.key == key) return {extra.row, TIMING_ROW_TABLE[extra.row].frameCapacity};
    }
    return {key, 1};
}

Timing timingFromValue(uint32_t value) {
    for (const TimingRow& row : TIMING_ROW_TABLE) {
        if (row.value == value) return {row.row, row.frameCapacity};
    }
    return {value, 1};
}

// Row numbers travel as they are; other codes as the bytes
// (code & 0xFF), 0xC0, (code >> 8) & 0xFF, 0x40.
uint32_t timingCommandValue(uint32_t code) {
    if (code < TIMING_ROWS) return code;
    return (((code & 0xFF00u) | 0x4000C0u) << 8) | (code & 0xFFu);
}

}  // namespace dualcan
