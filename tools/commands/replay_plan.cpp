#include "commands/replay_plan.h"

#include <set>

#include "formats/frame_syntax.h"

namespace cli {

bool parseMapping(const std::string& text, InterfaceMapping& out, std::string& why) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 == text.size()) {
        why = "an interface mapping is SEND_INTERFACE=LOG_INTERFACE, like can0=can2";
        return false;
    }
    InterfaceMapping m;
    if (!parseInterfaceName(text.substr(0, eq), m.target, why)) return false;
    m.logName = text.substr(eq + 1);
    out = m;
    return true;
}

namespace {
// The channel a record goes out on; false when a mapping skips it.
bool targetOf(const std::string& logName, const std::vector<InterfaceMapping>& mappings, Channel& out,
              std::string& why) {
    if (mappings.empty()) {
        if (parseInterfaceName(logName, out, why)) return true;
        why = "interface '" + logName + "' is not ours; map it, like can0=" + logName;
        return false;
    }
    for (const InterfaceMapping& m : mappings) {
        if (m.logName == logName) {
            out = m.target;
            return true;
        }
    }
    why.clear();
    return false;
}
}  // namespace

bool planReplay(std::istream& log, const std::vector<InterfaceMapping>& mappings, ReplayLog& out,
                std::string& why) {
    ReplayLog plan;
    std::set<std::string> logged;  // every interface the log names
    std::string line;
    bool haveFirst = false;
    uint64_t firstUs = 0;
    for (uint64_t number = 1; std::getline(log, line); ++number) {
        LogRecord record;
        LogLine kind = LogLine::Blank;
        PlannedFrame p;
        if (!parseLogLine(line, record, kind, why)) {
            why = std::to_string(number) + ": " + why + " in '" + line + "'";
            return false;
        }
        plan.otherLines += kind == LogLine::Other;
        plan.fdFrames += kind == LogLine::FdFrame;
        plan.errorFrames += kind == LogLine::ErrorFrame;
        if (kind != LogLine::Record) continue;
        logged.insert(record.interfaceName);
        if (!haveFirst) {
            haveFirst = true;
            firstUs = record.timeUs;
        }
        if (!targetOf(record.interfaceName, mappings, p.channel, why)) {
            if (why.empty()) continue;
            why = std::to_string(number) + ": " + why;
            return false;
        }
        p.offsetUs = record.timeUs >= firstUs ? record.timeUs - firstUs : 0;
        p.frame = record.frame;
        plan.frames.push_back(p);
    }
    for (const InterfaceMapping& m : mappings) {
        if (logged.count(m.logName) != 0) continue;
        std::string names;
        for (const std::string& n : logged) names += (names.empty() ? "" : " ") + n;
        why = "mapping " + interfaceName(m.target) + "=" + m.logName + ": the log has no interface " + m.logName +
              (names.empty() ? " (it has no frames)" : " (it has " + names + ")");
        return false;
    }
    out = std::move(plan);
    return true;
}

}  // namespace cli
