// Which USB devices are adapters, and the order that numbers them.
#pragma once

#include <cstdint>

namespace ch375 {

struct UsbId {
    uint16_t vendor;
    uint16_t product;
};

constexpr uint32_t MAX_IDS = 16;
constexpr uint32_t MAX_DEVICES = 16;  // indices 0..15
constexpr uint32_t MAX_PORT_DEPTH = 8;

// Environment variable with more IDs: "vvvv:pppp" in hex, separated by
// commas or spaces, e.g. "1a86:5512,abcd:0001".
constexpr const char* EXTRA_IDS_VARIABLE = "DUALCAN_CH375_IDS";

struct IdTable {
    UsbId ids[MAX_IDS];
    uint32_t count;
};

// The chip's own IDs, then the well-formed entries of extra (may be null);
// malformed entries and those beyond MAX_IDS are skipped.
IdTable buildIdTable(const char* extra);

bool matches(const IdTable& table, uint16_t vendor, uint16_t product);

// Where a device sits: bus number, then the port on each hub from the root.
struct UsbLocation {
    uint8_t bus;
    uint8_t depth;
    uint8_t ports[MAX_PORT_DEPTH];
};

// Bus first, then port by port; a hub's own port sorts before those below it.
bool locatedBefore(const UsbLocation& a, const UsbLocation& b);

}  // namespace ch375
