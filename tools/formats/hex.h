// Hexadecimal digits, the one number base of frame and filter syntax.
#pragma once

#include <cstdint>
#include <string_view>

namespace cli {

// Value of one hex digit, or -1.
int hexDigit(char c);

// Parses 1..8 hex digits (no prefix, no sign) into value.
bool parseHex32(std::string_view text, uint32_t& value);

// Parses a decimal number without sign into value; false on overflow or junk.
bool parseDecimal(std::string_view text, uint64_t& value);

extern const char HEX_UPPER[17];

}  // namespace cli
