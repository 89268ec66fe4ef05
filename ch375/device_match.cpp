/*
 * Builds the list of vendor and product pairs that count as an adapter and orders devices by where
 * they are plugged in. buildIdTable sends the fixed pairs and then the parsed text through add,
 * which asks matches first so that a repeated pair takes no slot. locatedBefore is independent of
 * the table, and no function here keeps state between calls.
 */
#include "device_match.h"

#include "protocol/adapter_board.h"

namespace ch375 {

namespace {
constexpr UsbId CHIP_IDS[] = {{DUALCAN_USB_VENDOR_ID, DUALCAN_USB_PRODUCT_ID},
                              {DUALCAN_USB_VENDOR_ID_2, DUALCAN_USB_PRODUCT_ID}};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == ';'; }

// One to four hex digits; p moves past them.
bool parseHex16(const char*& p, uint16_t& value) {
    uint32_t v = 0;
    int digits = 0;
    for (int d; (d = hexDigit(*p)) >= 0; ++p) {
        // A fifth digit fails with p still on it; buildIdTable then skips to the next separator.
        if (++digits > 4) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    value = static_cast<uint16_t>(v);
    return digits > 0;
}

void add(IdTable& table, UsbId id) {
    if (table.count < MAX_IDS && !matches(table, id.vendor, id.product)) table.ids[table.count++] = id;
}
}  // namespace

IdTable buildIdTable(const char* extra) {
    IdTable table{};
    for (const UsbId& id : CHIP_IDS) add(table, id);
    for (const char* p = extra; p != nullptr && *p != '\0';) {
        while (separator(*p)) ++p;
        if (*p == '\0') break;
        UsbId id{};
        // Evaluated left to right, so ++p steps over a colon already seen; "1a86:5512x" parses
        // both halves but fails on the x.
        const bool ok = parseHex16(p, id.vendor) && *p == ':' && parseHex16(++p, id.product) &&
                        (*p == '\0' || separator(*p));
        if (ok) add(table, id);
        while (*p != '\0' && !separator(*p)) ++p;  // the rest of a malformed entry
    }
    return table;
}

bool matches(const IdTable& table, uint16_t vendor, uint16_t product) {
    for (uint32_t i = 0; i < table.count; ++i) {
        if (table.ids[i].vendor == vendor && table.ids[i].product == product) return true;
    }
    return false;
}

bool locatedBefore(const UsbLocation& a, const UsbLocation& b) {
    if (a.bus != b.bus) return a.bus < b.bus;
    for (uint8_t i = 0; i < a.depth && i < b.depth; ++i) {
        if (a.ports[i] != b.ports[i]) return a.ports[i] < b.ports[i];
    }
    // Ports 1,2 and 1,2,4 agree on the shared levels, so depth 2 < 3 decides.
    return a.depth < b.depth;
}

}  // namespace ch375
