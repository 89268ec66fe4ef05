// Bit rates by name ("500k", "1M", "125000") and the adapter's 16-bit timing
// keys (timing high byte * 256 + timing low byte) that select them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

constexpr uint16_t DEFAULT_TIMING_KEY = 0x001C;  // 500 kbit/s

// "1M", "800k", "500K", "500000" ...: a rate the adapter has a key for.
bool parseBitRate(std::string_view text, uint16_t& key, std::string& why);

// Raw key for --btr: "0x001C", "001C", "1c" (1 to 4 hex digits).
bool parseTimingKey(std::string_view text, uint16_t& key, std::string& why);

// "500k" for a known key, "btr 0x1234" for any other.
std::string describeTiming(uint16_t key);

// Space-separated list of the rate names, fastest first.
std::string bitRateNames();

}  // namespace cli
