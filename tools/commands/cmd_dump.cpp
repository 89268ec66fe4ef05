// dualcan dump: prints received frames in columns or as log lines.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <map>

#include "adapter/adapter.h"
#include "arguments/bitrate.h"
#include "arguments/filter.h"
#include "commands/capture_output.h"
#include "commands/command.h"
#include "commands/commands.h"
#include "formats/error_frame.h"
#include "formats/frame_syntax.h"
#include "formats/timestamp.h"
#include "platform/platform.h"

namespace cli {

namespace {
const char DETAILS[] =
    "Prints the frames received on the interfaces (default: can0 can1). Once all\n"
    "are listening it says so on standard error.\n"
    "  can0 can1 are the channels of adapter 0, can2 can3 those of adapter 1 ...\n"
    "Filters, comma-separated after the interface name (hex):\n"
    "  ID:MASK   pass when  frame_id & MASK == ID & MASK\n"
    "  ID~MASK   pass when  frame_id & MASK != ID & MASK\n"
    "  j         pass only frames that match all filters (default: any)\n"
    "  frame_id has 0x80000000 set for extended and 0x40000000 for remote frames;\n"
    "  an ID of 8 digits matches extended frames only.  Example: can0,123:7FF\n"
    "With -e, changes of a channel's error state show as error frames\n"
    "(identifier 2xxxxxxx, classes and error counters), as candump shows them.\n"
    "-w FILE writes the frames as a pcapng capture for Wireshark (one interface\n"
    "per channel, SocketCAN frames, the adapter's microsecond stamps), beside\n"
    "what is printed; -w - writes it to standard output in place of the print:\n"
    "  dualcan dump -w - can0 | wireshark -k -i -";

struct DumpGiven {
    CommonOptions common;
    std::vector<std::string> interfaces;
    std::string stamps, count, timeout, capture;
    bool logFormat = false, logFile = false, ascii = false, errors = false;
};

constexpr uint32_t RECEIVE_LIMIT = 64;
constexpr uint64_t IDLE_SLEEP_US = 1000;

struct DumpSettings {
    std::vector<InterfaceArg> interfaces;
    StampMode stamps = StampMode::None;
    bool logFormat = false;
    bool ascii = false;
    bool errors = false;
    uint64_t count = 0;      // 0: no limit
    uint64_t timeoutMs = 0;  // 0: none
    std::string capture;     // -w: a file, "-" for standard output, empty for none
    bool print = true;       // false when the capture has standard output
};

bool readSettings(const DumpGiven& o, DumpSettings& s, std::string& why) {
    if (!o.stamps.empty() && !parseStampMode(o.stamps, s.stamps, why)) {
        why = "bad time stamp mode '" + o.stamps + "': " + why;
        return false;
    }
    s.logFormat = o.logFormat || o.logFile;
    s.ascii = o.ascii;
    s.errors = o.errors;
    s.capture = o.capture;
    s.print = o.capture != "-";
    if (o.capture == "-" && o.logFormat && !o.logFile) {
        why = "-w - and -L both write to standard output; give -w a file";
        return false;
    }
    if (!o.count.empty() && (!parseCount(o.count, s.count) || s.count == 0)) {
        why = "bad count '" + o.count + "': not a positive number";
        return false;
    }
    if (!o.timeout.empty() && (!parseCount(o.timeout, s.timeoutMs) || s.timeoutMs == 0)) {
        why = "bad timeout '" + o.timeout + "': not a positive number of milliseconds";
        return false;
    }
    std::vector<std::string> names = o.interfaces;
    if (names.empty()) names = {"can0", "can1"};
    for (const std::string& name : names) {
        InterfaceArg arg;
        if (!parseInterfaceArg(name, arg, why)) {
            why = "bad interface '" + name + "': " + why;
            return false;
        }
        for (const InterfaceArg& other : s.interfaces) {
            if (other.channel == arg.channel) {
                why = "interface " + interfaceName(arg.channel) + " given twice";
                return false;
            }
        }
        s.interfaces.push_back(std::move(arg));
    }
    return true;
}

class Printer {
public:
    Printer(const DumpSettings& s, std::FILE* out) : settings_(s), out_(out), column_(s.stamps, localDateTime) {
        for (const InterfaceArg& arg : s.interfaces) {
            width_ = std::max(width_, interfaceName(arg.channel).size());
        }
    }

    void print(const ReceivedFrame& r, uint64_t wallUs) {
        const std::string name = interfaceName(r.channel);
        std::string line;
        if (settings_.logFormat) {
            line = formatLogLine(wallUs, name, r.frame);
        } else {
            const std::string stamp = column_.next(wallUs);
            if (!stamp.empty()) line = " " + stamp;
            line += formatColumns(r.frame, name, width_);
            if (isErrorFrame(r.frame)) line += "   " + describeErrorFrame(r.frame);
            else if (settings_.ascii) line += asciiColumn(r.frame);
        }
        line += '\n';
        std::fputs(line.c_str(), out_);
    }

private:
    const DumpSettings& settings_;
    std::FILE* out_;
    StampColumn column_;
    std::size_t width_ = 0;
};

// One line on standard error once every channel is started, so whoever
// starts a sender after the dump knows when it will be heard.
void announce(const DumpSettings& s, const CommonSettings& common) {
    std::string names;
    for (const InterfaceArg& arg : s.interfaces) names += " " + interfaceName(arg.channel);
    std::fprintf(stderr, "dualcan dump: listening on%s at %s\n", names.c_str(), describeTiming(common.timingKey).c_str());
}

// A channel at another bit rate than its bus sees bus errors and no frame:
// after a second of that it says so, once.
constexpr uint64_t SILENCE_HINT_US = 1000000;
constexpr uint64_t ERROR_POLL_US = 100000;  // without -e the error state is read this often

struct Silence {
    uint64_t sinceUs = 0;  // the last frame, or the start
    bool busErrors = false;
    bool said = false;
};

uint32_t channelIndex(Channel ch) { return ch.device * CHANNELS_PER_ADAPTER + ch.channel; }

struct Timed {
    uint64_t wallUs;
    ReceivedFrame received;
};

// Receives until a stop request, the frame count, the idle timeout, or a
// failed write to standard output or the capture (false, with why, for the
// capture). Every frame, filtered or not, goes through its adapter's clock.
bool receiveLoop(Adapters& adapters, const DumpSettings& s, const CommonSettings& common, std::FILE* out,
                 CaptureOutput& capture, std::string& why) {
    Printer printer(s, out);
    std::map<uint32_t, ErrorState> errorStates;
    std::map<uint32_t, StampClock> clocks;
    std::vector<ReceivedFrame> batch;
    std::vector<Timed> shown;
    uint64_t printed = 0;
    uint64_t lastFrameUs = monotonicUs();
    uint64_t lastErrorPollUs = 0;
    std::map<uint32_t, Silence> silences;
    for (const InterfaceArg& arg : s.interfaces) silences[channelIndex(arg.channel)].sinceUs = lastFrameUs;
    while (!stopRequested()) {
        shown.clear();
        bool received = false;
        const uint64_t now = wallClockUs();
        const uint64_t mono = monotonicUs();
        const bool pollErrors = s.errors || mono - lastErrorPollUs >= ERROR_POLL_US;
        if (pollErrors) lastErrorPollUs = mono;
        for (const InterfaceArg& arg : s.interfaces) {
            batch.clear();
            adapters.receive(arg.channel, batch, RECEIVE_LIMIT);
            received = received || !batch.empty();
            StampClock& clock = clocks[arg.channel.device];
            if (!batch.empty()) clock.startAt(batch.back().stamp, mono, now);
            Silence& silence = silences[channelIndex(arg.channel)];
            if (!batch.empty()) {
                silence.sinceUs = mono;
                silence.busErrors = false;
            }
            for (const ReceivedFrame& r : batch) {
                const uint64_t wall = clock.wallUs(r.stamp, mono);
                if (passes(arg.filters, r.frame)) shown.push_back({wall, r});
            }
            if (!pollErrors) continue;
            const ChannelErrors e = adapters.errors(arg.channel);
            const ErrorState state = errorStateOf(e.code, e.detail);
            silence.busErrors = silence.busErrors || hasBusError(state);
            if (silence.busErrors && !silence.said && mono - silence.sinceUs >= SILENCE_HINT_US) {
                std::fprintf(stderr, "dualcan dump: %s: bus errors and no frames: is the bit rate right? (%s here)\n",
                             interfaceName(arg.channel).c_str(), describeTiming(common.timingKey).c_str());
                silence.said = true;
            }
            if (s.errors) {
                ErrorState& before = errorStates[channelIndex(arg.channel)];
                if (state != before) {
                    shown.push_back({now, {arg.channel, 0, errorFrame(before, state)}});
                    before = state;
                    received = true;
                }
            }
        }
        if (!received) {
            if (s.timeoutMs != 0 && monotonicUs() - lastFrameUs >= s.timeoutMs * 1000) return true;
            sleepUs(IDLE_SLEEP_US);
            continue;
        }
        lastFrameUs = monotonicUs();
        std::stable_sort(shown.begin(), shown.end(),
                         [](const Timed& a, const Timed& b) { return a.wallUs < b.wallUs; });
        for (const Timed& t : shown) {
            if (out != nullptr) printer.print(t.received, t.wallUs);
            capture.add(t.received.channel, t.wallUs, t.received.frame);
            if (s.count != 0 && ++printed >= s.count) break;
        }
        // A reader of standard output that went away ends the dump, as for the print.
        if (!capture.flush(why)) return s.capture == "-";
        if (out != nullptr && (std::fflush(out) != 0 || std::ferror(out))) return true;
        if (s.count != 0 && printed >= s.count) return true;
    }
    return true;
}

// candump-2026-12-24_121530.log in the working directory, as candump names it.
std::string logFileName() {
    std::string when = localDateTime(static_cast<int64_t>(wallClockUs() / 1000000u));
    std::replace(when.begin(), when.end(), ' ', '_');
    when.erase(std::remove(when.begin(), when.end(), ':'), when.end());
    return "candump-" + when + ".log";
}

int dump(const DumpGiven& o) {
    CommonSettings common;
    DumpSettings settings;
    std::string why;
    if (!readCommonOptions(o.common, common, why) || !readSettings(o, settings, why)) {
        return report("dump", why, EXIT_BAD_INPUT);
    }
    if (!prepareHostLibrary(common, why)) return report("dump", why, EXIT_RUN_FAILED);
    Adapters adapters;
    for (const InterfaceArg& arg : settings.interfaces) {
        if (!adapters.start(arg.channel, common.timingKey, why)) return report("dump", why, EXIT_RUN_FAILED);
    }
    CaptureOutput capture;
    if (!settings.capture.empty()) {
        std::vector<Channel> channels;
        for (const InterfaceArg& arg : settings.interfaces) channels.push_back(arg.channel);
        if (!capture.open(settings.capture, channels, why)) return report("dump", why, EXIT_RUN_FAILED);
    }
    std::FILE* out = settings.print ? stdout : nullptr;
    if (o.logFile) {
        const std::string name = logFileName();
        out = std::fopen(name.c_str(), "w");
        if (out == nullptr) return report("dump", "cannot write '" + name + "': " + std::strerror(errno), EXIT_RUN_FAILED);
        std::fprintf(stderr, "dualcan dump: logging to '%s'\n", name.c_str());
    }
    announce(settings, common);
    const bool captured = receiveLoop(adapters, settings, common, out, capture, why) && capture.close(why);
    if (out != nullptr && out != stdout && std::fclose(out) != 0) {
        return report("dump", std::string("log file: ") + std::strerror(errno), EXIT_RUN_FAILED);
    }
    return captured ? EXIT_OK : report("dump", why, EXIT_RUN_FAILED);
}
}  // namespace

Command addDump(CLI::App& program) {
    auto o = std::make_shared<DumpGiven>();
    CLI::App* app = addCommand(program, "dump", "print received frames (columns or -L log lines)", DETAILS);
    addOption(*app, "INTERFACE", o->interfaces, "channels, each with its filters: can0,123:7FF", "");
    addOption(*app, "-t", o->stamps, "time stamps: a absolute, d delta, z from zero, A with date", "MODE");
    addFlag(*app, "-L", o->logFormat, "log format: (seconds.micros) can0 123#DEADBEEF");
    addFlag(*app, "-l", o->logFile, "log to candump-YYYY-MM-DD_HHMMSS.log in log format, nothing on standard output");
    addFlag(*app, "-a", o->ascii, "add the data as ASCII text");
    addFlag(*app, "-e", o->errors, "show changes of the channels' error state as error frames");
    addOption(*app, "-w", o->capture, "also write a pcapng capture to FILE (-: standard output, no print)", "FILE");
    addOption(*app, "-n", o->count, "exit after COUNT frames", "COUNT");
    addOption(*app, "-T", o->timeout, "exit when no frame arrived for MSECS milliseconds", "MSECS");
    addCommonOptions(*app, o->common);
    return {app, [o] { return dump(*o); }};
}

}  // namespace cli
