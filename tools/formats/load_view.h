// One line of the load command: a channel's bus load as percent and bar, its
// status flags and its error record decoded as dump -e decodes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

struct LoadRow {
    std::string interfaceName;
    LoadSample sample;
};

// A line per row: "can0  [####......]   45%  warning  bus-error  tx 134 rx 5",
// each shorter than columns, so that a redraw in place never wraps. The
// bars have one width, what the longest line leaves (10 to 100 cells); a
// line still too long names its errors shortly ("tx-warn,no-ack"), then
// leaves out its bar, and only then is cut: the counters stay longest.
std::vector<std::string> formatLoadLines(const std::vector<LoadRow>& rows, std::size_t columns = 80);

// The line above the rows on a terminal; it fits 40 columns.
std::string loadHeader(std::string_view timing);

// What load writes to a terminal for one sample: below the header the
// first time, then over the lines before (cursor up, each line cleared to
// its end, and whatever is below them cleared). After a change of the
// terminal's width the old lines may have been rewrapped: the screen is
// cleared and the header written again.
std::string terminalRedraw(const std::string& header, const std::vector<std::string>& lines, std::size_t linesBefore,
                           bool widthChanged);

}  // namespace cli
