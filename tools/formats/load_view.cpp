#include "formats/load_view.h"

#include <cstdio>

#include "dualcan.h"
#include "formats/error_frame.h"

namespace cli {

namespace {
constexpr std::size_t MAX_BAR = 25;
constexpr std::size_t MIN_BAR = 10;

struct FlagName {
    uint8_t bit;
    const char* name;
};
constexpr FlagName FLAG_NAMES[] = {
    {DUALCAN_STATUS_FLAG_BUS_OFF, "bus-off"},
    {DUALCAN_STATUS_FLAG_PASSIVE, "passive"},
    {DUALCAN_STATUS_FLAG_WARNING, "warning"},
    {DUALCAN_STATUS_FLAG_OVERRUN, "overrun"},
};
}  // namespace

LoadSample sampleFromStatus(uint16_t status) {
    LoadSample s;
    s.loadPercent = static_cast<uint8_t>(status >> 8);
    s.flags = static_cast<uint8_t>(status & 0xFF);
    return s;
}

std::string loadBar(uint8_t percent, std::size_t width) {
    const std::size_t p = percent > 100 ? 100 : percent;
    const std::size_t filled = p * width / 100;
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

std::string flagNames(uint8_t flags) {
    std::string s;
    for (const FlagName& f : FLAG_NAMES) {
        if (!(flags & f.bit)) continue;
        if (!s.empty()) s += ',';
        s += f.name;
    }
    return s.empty() ? "ok" : s;
}

std::string formatLoadLine(std::string_view interfaceName, const LoadSample& sample, std::size_t columns) {
    const std::string errors = errorCodeNames(sample.errorCode, sample.detail);
    char counters[32];
    std::snprintf(counters, sizeof counters, "tx %u rx %u", static_cast<unsigned>(sample.detail[2]),
                  static_cast<unsigned>(sample.detail[1]));
    const std::string tail = "  " + (errors.empty() ? std::string("no errors") : errors) + "  " + counters;
    std::string head(interfaceName);
    head += "  ";
    std::string line;
    if (!sample.statusKnown) {
        line = head + "no status from adapter" + tail;
    } else {
        char load[16];
        std::snprintf(load, sizeof load, "  %3u%%  ", static_cast<unsigned>(sample.loadPercent));
        const std::string rest = load + flagNames(sample.flags) + tail;
        const std::size_t fixed = head.size() + 2 + rest.size();  // 2: the brackets
        std::size_t bar = MAX_BAR;
        if (fixed + bar >= columns) bar = columns > fixed + MIN_BAR ? columns - 1 - fixed : MIN_BAR;
        line = head + loadBar(sample.loadPercent, bar) + rest;
    }
    if (columns > 0 && line.size() >= columns) line.resize(columns - 1);
    return line;
}

}  // namespace cli
