#include "formats/load_view.h"

#include <cstdio>

#include "dualcan.h"
#include "formats/error_frame.h"

namespace cli {

namespace {
constexpr std::size_t MAX_BAR = 100;  // a cell a percent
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
    // A status of 0x2D00 gives 45 percent and no flags.
    s.loadPercent = static_cast<uint8_t>(status >> 8);
    s.flags = static_cast<uint8_t>(status & 0xFF);
    return s;
}

std::string loadBar(uint8_t percent, std::size_t width) {
    // Capping at 100 keeps filled within width; otherwise the subtraction below would wrap to a
    // huge count.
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

namespace {
// The names of errors as a narrow line gives them.
struct ShortName {
    const char* name;
    const char* shortName;
};
constexpr ShortName SHORT_NAMES[] = {
    {"rx-overflow", "rx-ovf"},       {"rx-error-warning", "rx-warn"},    {"tx-error-warning", "tx-warn"},
    {"rx-error-passive", "rx-pass"}, {"tx-error-passive", "tx-pass"},    {"back-to-error-active", "active"},
    {"no-acknowledgement", "no-ack"}, {"bus-error", "bus-err"},          {"identify-write-failed", "id-fail"},
    {"not-open", "closed"},          {"bad-channel", "bad-chan"},        {"write-failed", "wr-fail"},
};

std::string shortNames(const std::string& names) {
    std::string out;
    std::size_t from = 0;
    while (from <= names.size()) {
        std::size_t comma = names.find(',', from);
        if (comma == std::string::npos) comma = names.size();
        std::string name = names.substr(from, comma - from);
        for (const ShortName& s : SHORT_NAMES) {
            if (name == s.name) name = s.shortName;
        }
        out += (out.empty() ? "" : ",") + name;
        from = comma + 1;
    }
    return out;
}

// A row's parts beside the bar.
struct RowParts {
    std::string head;     // "can0  "
    std::string load;     // "   45%  warning", or "no status from adapter"
    std::string errors;   // "bus-error", or "no errors"
    std::string counters; // "tx 134 rx 5"
    bool statusKnown;

    std::string line(const std::string& errorText, std::size_t bar, uint8_t percent) const {
        const std::string tail = "  " + errorText + "  " + counters;
        if (!statusKnown) return head + load + tail;
        return head + (bar > 0 ? loadBar(percent, bar) : std::string()) + load + tail;
    }
};

RowParts partsOf(const LoadRow& row) {
    RowParts p;
    const LoadSample& s = row.sample;
    p.head = row.interfaceName + "  ";
    p.statusKnown = s.statusKnown;
    if (s.statusKnown) {
        char load[16];
        std::snprintf(load, sizeof load, "  %3u%%  ", static_cast<unsigned>(s.loadPercent));
        p.load = load + flagNames(s.flags);
    } else {
        p.load = "no status from adapter";
    }
    const std::string errors = errorCodeNames(s.errorCode, s.detail);
    p.errors = errors.empty() ? "no errors" : errors;
    char counters[32];
    std::snprintf(counters, sizeof counters, "tx %u rx %u", static_cast<unsigned>(s.detail[2]),
                  static_cast<unsigned>(s.detail[1]));
    p.counters = counters;
    return p;
}
}  // namespace

std::vector<std::string> formatLoadLines(const std::vector<LoadRow>& rows, std::size_t columns) {
    std::vector<RowParts> parts;
    for (const LoadRow& row : rows) parts.push_back(partsOf(row));
    // The widest bar that every line leaves room for, with its full names
    // or else its short ones (a line with room for neither has no bar).
    std::size_t bar = MAX_BAR;
    for (const RowParts& p : parts) {
        if (!p.statusKnown) continue;
        for (const std::string& names : {p.errors, shortNames(p.errors)}) {
            const std::size_t fixed = p.line(names, 0, 0).size() + 2;  // 2: the brackets
            const std::size_t room = columns > fixed + 1 ? columns - 1 - fixed : 0;
            if (room < MIN_BAR) continue;
            if (room < bar) bar = room;
            break;
        }
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const RowParts& p = parts[i];
        const uint8_t percent = rows[i].sample.loadPercent;
        std::string line = p.line(p.errors, bar, percent);
        if (line.size() >= columns) line = p.line(shortNames(p.errors), bar, percent);
        if (line.size() >= columns) line = p.line(shortNames(p.errors), 0, percent);
        if (line.size() >= columns && columns > 0) line.resize(columns - 1);
        lines.push_back(line);
    }
    return lines;
}

std::string loadHeader(std::string_view timing) { return "bus load at " + std::string(timing) + " (Ctrl-C stops)"; }

std::string terminalRedraw(const std::string& header, const std::vector<std::string>& lines, std::size_t linesBefore,
                           bool widthChanged) {
    std::string out;
    if (widthChanged) {
        out = "\x1b[H\x1b[2J" + header + "\n";
    } else if (linesBefore > 0) {
        out = "\x1b[" + std::to_string(linesBefore) + "A";
    }
    for (const std::string& line : lines) out += line + "\x1b[K\n";
    return out + "\x1b[J";
}

}  // namespace cli
