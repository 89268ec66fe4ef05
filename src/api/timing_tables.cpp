#include "api/timing_tables.h"

#include <cstddef>

namespace dualcan {

namespace {
struct Row {
    uint32_t match;
    uint32_t code;
    uint32_t frameCapacity;
};

constexpr Row KEY_TABLE[] = {
    {0x0014, 0, 8000}, {0x0016, 1, 6400}, {0x80B6, 2, 5400}, {0x001C, 3, 4000},
    {0x80FA, 4, 3200}, {0x011C, 5, 2000}, {0x0314, 5, 2000}, {0x81FA, 6, 1600},
    {0x031C, 7, 1000}, {0x041C, 8, 800},  {0x83FF, 9, 640},  {0x091C, 10, 400},
    {0x87FF, 11, 320}, {0x181C, 12, 160}, {0x311C, 13, 80},  {0xBFFF, 14, 40},
};

constexpr Row VALUE_TABLE[] = {
    {0x00060003, 0, 8000},  {0x00060004, 1, 6400},  {0x000080B6, 2, 5400},
    {0x00060007, 3, 4000},  {0x000080FA, 4, 3200},  {0x001C0008, 5, 2000},
    {0x000081FA, 6, 1600},  {0x001C0011, 7, 1000},  {0x00160023, 8, 800},
    {0x000083FF, 9, 640},   {0x001C002C, 10, 400},  {0x000087FF, 11, 320},
    {0x001600B3, 12, 160},  {0x001C00E0, 13, 80},   {0x001C01C1, 14, 40},
};

constexpr uint32_t TABLE_CODES = 15;

// A key or value in neither table is kept as the code itself, capacity 1.
template <std::size_t N>
Timing lookup(const Row (&table)[N], uint32_t match) {
    for (const Row& row : table) {
        if (row.match == match) return {row.code, row.frameCapacity};
    }
    return {match, 1};
}
}  // namespace

Timing timingFromKey(uint32_t key) { return lookup(KEY_TABLE, key); }

Timing timingFromValue(uint32_t value) { return lookup(VALUE_TABLE, value); }

// Row numbers travel as they are; other codes as the bytes
// (code & 0xFF), 0xC0, (code >> 8) & 0xFF, 0x40.
uint32_t timingCommandValue(uint32_t code) {
    if (code < TABLE_CODES) return code;
    return (((code & 0xFF00u) | 0x4000C0u) << 8) | (code & 0xFFu);
}

}  // namespace dualcan
