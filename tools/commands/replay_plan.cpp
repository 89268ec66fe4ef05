/*
 * Turns a log or a capture into the list of frames to send, each with its channel and its offset
 * from the first record. Both planReplay functions feed their records to a Planner in order; add
 * filters, maps and times each one, and finish checks the mappings against the interfaces seen
 * before it hands over the plan. The first failure ends planning, and out is written only by a
 * successful finish.
 */
#include "commands/replay_plan.h"

#include <set>

#include "formats/frame_syntax.h"

namespace cli {

bool parseMapping(const std::string& text, InterfaceMapping& out, std::string& why) {
    const std::size_t eq = text.find('=');
    // Refuses a missing '=' and an empty log name such as "can0="; only the first '=' splits, so a
    // log name may contain one.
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
        // The first match wins: with can0=can2 and can1=can2, frames of can2 go out on can0 only.
        if (m.logName == logName) {
            out = m.target;
            return true;
        }
    }
    // An empty why tells add that the record is skipped, not wrong.
    why.clear();
    return false;
}


// Collects the records of a log or a capture in order.
class Planner {
public:
    explicit Planner(const std::vector<InterfaceMapping>& mappings) : mappings_(mappings) {}

    // false, with why, for a record of an interface that is not ours and not mapped.
    bool add(LogLine kind, const LogRecord& record, std::string& why) {
        plan_.fdFrames += kind == LogLine::FdFrame;
        plan_.errorFrames += kind == LogLine::ErrorFrame;
        if (kind != LogLine::Record) return true;
        // Noted before mapping, so finish also knows the interfaces whose frames were skipped.
        logged_.insert(record.interfaceName);
        // The zero point is the first frame record of any interface, mapped or not, so a mapped
        // frame logged 2 s after an unmapped one still waits 2 s.
        if (!haveFirst_) {
            haveFirst_ = true;
            firstUs_ = record.timeUs;
        }
        PlannedFrame p;
        if (!targetOf(record.interfaceName, mappings_, p.channel, why)) return why.empty();
        // A stamp before the first would wrap the unsigned difference, so it counts as offset 0.
        p.offsetUs = record.timeUs >= firstUs_ ? record.timeUs - firstUs_ : 0;
        p.frame = record.frame;
        plan_.frames.push_back(p);
        return true;
    }

    ReplayLog& plan() { return plan_; }

    // false, with why, when a mapping names an interface the log does not have.
    bool finish(ReplayLog& out, std::string& why) {
        for (const InterfaceMapping& m : mappings_) {
            if (logged_.count(m.logName) != 0) continue;
            std::string names;
            for (const std::string& n : logged_) names += (names.empty() ? "" : " ") + n;
            why = "mapping " + interfaceName(m.target) + "=" + m.logName + ": the log has no interface " + m.logName +
                  (names.empty() ? " (it has no frames)" : " (it has " + names + ")");
            return false;
        }
        out = std::move(plan_);
        return true;
    }

private:
    // A reference, so the mappings must outlive the Planner.
    const std::vector<InterfaceMapping>& mappings_;
    ReplayLog plan_;
    std::set<std::string> logged_;  // every interface the log names
    bool haveFirst_ = false;
    uint64_t firstUs_ = 0;
};
}  // namespace

bool planReplay(std::istream& log, const std::vector<InterfaceMapping>& mappings, ReplayLog& out,
                std::string& why) {
    Planner planner(mappings);
    std::string line;
    // Counts each line, skipped ones too, so the number matches the one in an editor.
    for (uint64_t number = 1; std::getline(log, line); ++number) {
        LogRecord record;
        LogLine kind = LogLine::Blank;
        if (!parseLogLine(line, record, kind, why)) {
            why = std::to_string(number) + ": " + why + " in '" + line + "'";
            return false;
        }
        planner.plan().otherLines += kind == LogLine::Other;
        if (!planner.add(kind, record, why)) {
            why = std::to_string(number) + ": " + why;
            return false;
        }
    }
    return planner.finish(out, why);
}

bool planReplay(const Capture& capture, const std::vector<InterfaceMapping>& mappings, ReplayLog& out,
                std::string& why) {
    Planner planner(mappings);
    uint64_t number = 0;
    for (const CaptureRecord& packet : capture.packets) {
        ++number;
        planner.plan().otherPackets += packet.kind == LogLine::Other;
        if (!planner.add(packet.kind, packet.record, why)) {
            why = "packet " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return planner.finish(out, why);
}

}  // namespace cli
