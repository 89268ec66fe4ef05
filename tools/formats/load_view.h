// One line of the load command: a channel's bus load as percent and bar, its
// status flags and its error record decoded as dump -e decodes it.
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

// "can0  [####......]  45%  warning  bus-error  tx 134 rx 5": the bar takes
// what the columns leave (10 to 25 cells), and a line that is still too
// long is cut, so that it never wraps: less than columns characters.
std::string formatLoadLine(std::string_view interfaceName, const LoadSample& sample, std::size_t columns = 80);

}  // namespace cli
