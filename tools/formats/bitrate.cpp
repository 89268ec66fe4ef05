/*
 * Translates between bit rates as typed, the 16-bit timing keys and the names shown to the user,
 * all through the one table RATES. parseBitRate searches it by rate, describeTiming by key, and
 * bitRateNames lists it in table order for the error messages. A key outside the table can still
 * be given through parseTimingKey.
 */
#include "formats/bitrate.h"

#include <cstdio>

#include "formats/hex.h"

namespace cli {

namespace {
struct Rate {
    const char* name;
    uint32_t bitsPerSecond;
    uint16_t key;
};

// One key per rate; the adapter's frame capacity for a key times 125 is its
// bit rate (0x0314 also gives 250k; 0x011C is the one we send).
constexpr Rate RATES[] = {
    {"1M", 1000000, 0x0014},  {"800k", 800000, 0x0016}, {"675k", 675000, 0x80B6},
    {"500k", 500000, 0x001C}, {"400k", 400000, 0x80FA}, {"250k", 250000, 0x011C},
    {"200k", 200000, 0x81FA}, {"125k", 125000, 0x031C}, {"100k", 100000, 0x041C},
    {"80k", 80000, 0x83FF},   {"50k", 50000, 0x091C},   {"40k", 40000, 0x87FF},
    {"20k", 20000, 0x181C},   {"10k", 10000, 0x311C},   {"5k", 5000, 0xBFFF},
};
}  // namespace

// The number is scaled by its suffix and must then equal a table rate exactly: "500k" becomes 500
// * 1000 = 500000 and gives 0x001C, as does "500000". key is set only on success.
bool parseBitRate(std::string_view text, uint16_t& key, std::string& why) {
    uint64_t multiplier = 1;
    std::string_view digits = text;
    if (!digits.empty()) {
        const char suffix = digits.back();
        if (suffix == 'k' || suffix == 'K') multiplier = 1000;
        if (suffix == 'm' || suffix == 'M') multiplier = 1000000;
        if (multiplier != 1) digits.remove_suffix(1);
    }
    uint64_t value = 0;
    if (!parseDecimal(digits, value)) {
        why = "not a bit rate (use one of " + bitRateNames() + ", or --btr KEY)";
        return false;
    }
    const uint64_t bps = value * multiplier;
    for (const Rate& r : RATES) {
        if (r.bitsPerSecond == bps) {
            key = r.key;
            return true;
        }
    }
    why = "no timing for this bit rate (use one of " + bitRateNames() + ", or --btr KEY)";
    return false;
}

bool parseTimingKey(std::string_view text, uint16_t& key, std::string& why) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    uint32_t value = 0;
    // The length is checked after the 0x is gone, so at most four digits remain and the cast to 16
    // bits below loses nothing.
    if (text.size() > 4 || !parseHex32(text, value)) {
        why = "timing key must be 1 to 4 hex digits, like 0x001C";
        return false;
    }
    key = static_cast<uint16_t>(value);
    return true;
}

std::string describeTiming(uint16_t key) {
    for (const Rate& r : RATES) {
        if (r.key == key) return r.name;
    }
    // Only the table's own key gets a rate name: 0x0314 prints as "btr 0x0314", though it also
    // gives 250k.
    char buf[16];
    std::snprintf(buf, sizeof buf, "btr 0x%04X", key);
    return buf;
}

std::string bitRateNames() {
    std::string s;
    for (const Rate& r : RATES) {
        if (!s.empty()) s += ' ';
        s += r.name;
    }
    return s;
}

}  // namespace cli
