// One line of the load command: a channel's bus load as percent and bar, its
// status flags and its error record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

struct LoadSample {
    uint8_t loadPercent = 0;  // high byte of the status word
    uint8_t flags = 0;        // low byte of the status word
    bool statusKnown = true;  // false when the adapter does not report status
    uint32_t errorCode = 0;
    uint8_t detail[4] = {};
};

// The status word read from the adapter: load * 256 + flags.
LoadSample sampleFromStatus(uint16_t status);

// "[#####.....]" of width cells, the filled part rounded down.
std::string loadBar(uint8_t percent, std::size_t width);

// Names of the set status flags ("ok" when none).
std::string flagNames(uint8_t flags);

std::string formatLoadLine(std::string_view interfaceName, const LoadSample& sample);

}  // namespace cli
