#include "arguments/bitrate.h"

#include <cstdio>

#include "formats/hex.h"
#include "protocol/timing_table.h"

namespace cli {

namespace {
// The rate of each row by name: "1M", "675k", "5k".
std::string rateName(uint32_t bitsPerSecond) {
    return bitsPerSecond % 1000000 == 0 ? std::to_string(bitsPerSecond / 1000000) + "M"
                                        : std::to_string(bitsPerSecond / 1000) + "k";
}
}  // namespace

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
    for (const dualcan::TimingRow& row : dualcan::TIMING_ROW_TABLE) {
        if (row.bit_rate == bps) {
            key = row.key;
            return true;
        }
    }
    why = "no timing for this bit rate (use one of " + bitRateNames() + ", or --btr KEY)";
    return false;
}

bool parseTimingKey(std::string_view text, uint16_t& key, std::string& why) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    uint32_t value = 0;
    if (text.size() > 4 || !parseHex32(text, value)) {
        why = "timing key must be 1 to 4 hex digits, like 0x001C";
        return false;
    }
    key = static_cast<uint16_t>(value);
    return true;
}

std::string describeTiming(uint16_t key) {
    // A row's own key only: an extra key is shown as the key it is.
    for (const dualcan::TimingRow& row : dualcan::TIMING_ROW_TABLE) {
        if (row.key == key) return rateName(row.bit_rate);
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "btr 0x%04X", key);
    return buf;
}

std::string bitRateNames() {
    std::string s;
    for (const dualcan::TimingRow& row : dualcan::TIMING_ROW_TABLE) {
        if (!s.empty()) s += ' ';
        s += rateName(row.bit_rate);
    }
    return s;
}

}  // namespace cli
