#include "formats/load_view.h"

#include <cstdio>

#include "dualcan.h"

namespace cli {

namespace {
constexpr std::size_t BAR_WIDTH = 25;

struct FlagName {
    uint8_t bit;
    const char* name;
};
constexpr FlagName FLAG_NAMES[] = {
    {STATUS_FLAG_BUS_OFF, "bus-off"},
    {STATUS_FLAG_PASSIVE, "passive"},
    {STATUS_FLAG_WARNING, "warning"},
    {STATUS_FLAG_OVERRUN, "overrun"},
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

std::string formatLoadLine(std::string_view interfaceName, const LoadSample& sample) {
    char tail[96];
    std::snprintf(tail, sizeof tail, "  error %08X  detail %02X %02X %02X %02X",
                  static_cast<unsigned>(sample.errorCode), sample.detail[0], sample.detail[1], sample.detail[2],
                  sample.detail[3]);
    std::string s(interfaceName);
    s += "  ";
    if (!sample.statusKnown) return s + "no status from adapter" + tail;
    char load[40];
    std::snprintf(load, sizeof load, " %3u%%  flags %02X ", static_cast<unsigned>(sample.loadPercent),
                  static_cast<unsigned>(sample.flags));
    return s + loadBar(sample.loadPercent, BAR_WIDTH) + load + flagNames(sample.flags) + tail;
}

}  // namespace cli
