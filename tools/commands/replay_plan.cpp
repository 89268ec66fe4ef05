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
        if (m.logName == logName) {
            out = m.target;
            return true;
        }
    }
    why.clear();
    return false;
}
}  // namespace

ReplayReader::ReplayReader(std::FILE* in, const std::vector<InterfaceMapping>& mappings)
    : input_(in), captureReader_(input_), mappings_(mappings) {
    capture_ = cli::isCapture(input_.peek(4));
}

bool ReplayReader::take(LogLine kind, const LogRecord& record, PlannedFrame& out, bool& send, std::string& why) {
    send = false;
    skipped_.fdFrames += kind == LogLine::FdFrame;
    skipped_.errorFrames += kind == LogLine::ErrorFrame;
    if (kind != LogLine::Record) return true;
    logged_.insert(record.interfaceName);
    if (!haveFirst_) {
        haveFirst_ = true;
        firstUs_ = record.timeUs;
    }
    if (!targetOf(record.interfaceName, mappings_, out.channel, why)) return why.empty();
    out.offsetUs = record.timeUs >= firstUs_ ? record.timeUs - firstUs_ : 0;
    out.frame = record.frame;
    channels_.insert(out.channel);
    send = true;
    return true;
}

bool ReplayReader::next(PlannedFrame& out, std::string& why) {
    why.clear();
    bool send = false;
    if (capture_) {
        CaptureRecord packet;
        std::string problem;
        while (captureReader_.next(packet, why)) {
            ++number_;
            skipped_.otherPackets += packet.kind == LogLine::Other;
            if (!take(packet.kind, packet.record, out, send, problem)) {
                why = "packet " + std::to_string(number_) + ": " + problem;
                return false;
            }
            if (send) return true;
        }
        return false;
    }
    std::string problem;
    while (input_.readLine(line_)) {
        ++number_;
        LogRecord record;
        LogLine kind = LogLine::Blank;
        if (!parseLogLine(line_, record, kind, problem)) {
            why = std::to_string(number_) + ": " + problem + " in '" + line_ + "'";
            return false;
        }
        skipped_.otherLines += kind == LogLine::Other;
        if (!take(kind, record, out, send, problem)) {
            why = std::to_string(number_) + ": " + problem;
            return false;
        }
        if (send) return true;
    }
    return false;
}

bool ReplayReader::finish(std::string& why) const {
    for (const InterfaceMapping& m : mappings_) {
        if (logged_.count(m.logName) != 0) continue;
        std::string names;
        for (const std::string& n : logged_) names += (names.empty() ? "" : " ") + n;
        why = "mapping " + interfaceName(m.target) + "=" + m.logName + ": the log has no interface " + m.logName +
              (names.empty() ? " (it has no frames)" : " (it has " + names + ")");
        return false;
    }
    return true;
}

bool planReplay(std::FILE* log, const std::vector<InterfaceMapping>& mappings, ReplayLog& out,
                std::string& why) {
    ReplayReader reader(log, mappings);
    ReplayLog plan;
    PlannedFrame frame;
    while (reader.next(frame, why)) plan.frames.push_back(frame);
    if (!why.empty() || !reader.finish(why)) return false;
    plan.skipped = reader.skipped();
    out = std::move(plan);
    return true;
}

}  // namespace cli
