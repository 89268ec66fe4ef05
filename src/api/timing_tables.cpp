#include "api/timing_tables.h"

#include "protocol/timing_table.h"

namespace dualcan {

namespace {
// A key or value in no row is kept as the code itself, capacity 1.
Timing timingOf(const dualcan_timing_row* row, uint32_t code) {
    if (row == nullptr) return {code, 1};
    return {row->row, row->frame_capacity};
}
}  // namespace

Timing timingFromKey(uint32_t key) { return timingOf(dualcan_timing_row_of_key(key), key); }

Timing timingFromValue(uint32_t value) { return timingOf(dualcan_timing_row_of_value(value), value); }

}  // namespace dualcan
