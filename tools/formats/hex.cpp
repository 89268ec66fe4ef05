/*
 * Digit conversion shared by the frame, filter and interface name parsers; both number parsers set
 * value only on success.
 */
#include "formats/hex.h"

namespace cli {

const char HEX_UPPER[17] = "0123456789ABCDEF";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parseHex32(std::string_view text, uint32_t& value) {
    // Eight digits of four bits fill the 32-bit result exactly.
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

bool parseDecimal(std::string_view text, uint64_t& value) {
    // Nineteen nines stay below 2^64, so the length limit alone rules out overflow in the loop.
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    value = v;
    return true;
}

}  // namespace cli
