// dualcan dump: prints received frames in columns or as log lines.
#include <algorithm>
#include <cstdio>
#include <map>

#include "adapter/adapter.h"
#include "arguments/bitrate.h"
#include "arguments/filter.h"
#include "commands/capture_output.h"
#include "commands/command.h"
#include "commands/commands.h"
#include "commands/output_file.h"
#include "formats/error_frame.h"
#include "formats/frame_syntax.h"
#include "formats/timestamp.h"
#include "platform/platform.h"

namespace cli {

namespace {
const char DETAILS[] =
    "Prints the frames received on the interfaces (default: can0 can1). Once all\n"
    "are listening it says so on standard error.\n"
    "  can0 can1 are the channels of adapter 0, can2 can3 those of adapter 1 ...;\n"
    "  any is every channel of every adapter that answers\n"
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

// Options as typed. An empty string means the option was not given, which lets readSettings tell a
// missing count from a count of 0.
struct DumpGiven {
    CommonOptions common;
    std::vector<std::string> interfaces;
    std::string stamps, count, timeout, capture;
    bool logFormat = false, logFile = false, ascii = false, errors = false;
};

// The most frames requested from one channel per pass, so that a busy channel cannot keep the
// others from their turn.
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
    bool any = false;        // also every other channel of each adapter that answers
    FilterSet anyFilters;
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
        if (arg.any) {
            if (s.any) {
                why = "interface any given twice";
                return false;
            }
            s.any = true;
            s.anyFilters = arg.filters;
            continue;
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
    Printer(const DumpSettings& s, OutputFile& out) : settings_(s), out_(out), column_(s.stamps, localDateTime) {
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
        out_.write(line);
    }

private:
    const DumpSettings& settings_;
    OutputFile& out_;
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

// What the bit rate hint needs to know about one channel.
struct Silence {
    uint64_t sinceUs = 0;  // the last frame, or the start
    // Set by a poll that finds a bus error and held until a frame arrives.
    bool busErrors = false;
    // Never reset, so the hint comes at most once per channel in a run.
    bool said = false;
};

// One number per channel across all adapters, used as a map key: with two channels per adapter,
// device 1 channel 0 gives 2.
uint32_t channelIndex(Channel ch) { return ch.device * CHANNELS_PER_ADAPTER + ch.channel; }

struct Timed {
    uint64_t wallUs;
    ReceivedFrame received;
};

// Whether a failed write ends the dump. A capture that fails ends it; so
// does a print that fails, unless only its reader went away while a capture
// file is written: then the print stops and the capture goes on to its end.
bool outputsEnd(OutputFile& print, bool& printing, const CaptureOutput& capture) {
    if (capture.file().failed()) return true;
    if (!printing || !print.failed()) return false;
    if (!print.readerGone() || !capture.isOpen() || capture.toStandardOutput()) return true;
    printing = false;
    std::fprintf(stderr, "dualcan dump: %s closed; the capture to %s goes on\n", print.name().c_str(),
                 capture.file().name().c_str());
    return false;
}

// One adapter's clock, and the frames of the full reads it began with.
struct AdapterTime {
    StampClock clock;
    struct Held {
        ReceivedFrame received;
        uint64_t monoUs;  // after its read
    };
    std::vector<Held> held;
    bool framesSeen = false;
    bool drained = false;        // a read since the start found no more waiting
    uint64_t drainedUs = 0;      // monotonic time of the first such read
    uint64_t newestWallUs = 0;   // the newest frame's time: where an error state change goes
    uint64_t framesReadUs = 0;   // monotonic time of the last read that brought frames
    uint64_t emittedWallUs = 0;  // the last frame printed: nothing goes before it
};

// How far a channel's frames are known: frames up to its cut may go out.
struct ChannelCut {
    uint64_t newestWallUs = 0;
    bool full = false;  // its last read filled the buffer: more are waiting
};

// A session's first frames wait this long after the first read with room to
// spare: the first live reads may all be late by up to the adapter's 1 ms
// delivery, and the reads meanwhile lower the clock's offset.
constexpr uint64_t HOLD_US = DUALCAN_MAPPING_SETTLE_US;
constexpr uint64_t STALE_STATUS_US = 1000000;  // an error state with no frame read this long is placed at its read

// Receives until a stop request, the frame count, the idle timeout, or a
// failed write (see outputsEnd). Every frame, filtered or not, goes through
// its adapter's clock; the frames of all channels go out in time order, each
// held until every channel has either brought a later one or had a read's
// time to do so.
void receiveLoop(Adapters& adapters, const DumpSettings& s, const CommonSettings& common, OutputFile& print,
                 CaptureOutput& capture) {
    bool printing = print.isOpen();
    Printer printer(s, print);
    std::map<uint32_t, ErrorState> errorStates;
    std::map<uint32_t, AdapterTime> times;
    std::map<uint32_t, ChannelCut> cuts;
    std::vector<ReceivedFrame> batch;
    std::vector<Timed> pending;
    uint64_t printed = 0;
    uint64_t lastFrameUs = monotonicUs();
    uint64_t lastErrorPollUs = 0;
    uint64_t previousWallUs = 0;
    std::map<uint32_t, Silence> silences;
    for (const InterfaceArg& arg : s.interfaces) silences[channelIndex(arg.channel)].sinceUs = lastFrameUs;
    // Prints what is pending up to the cut; how many.
    const auto emit = [&](uint64_t cut) -> size_t {
        if (s.count != 0 && printed >= s.count) return 0;
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Timed& a, const Timed& b) { return a.wallUs < b.wallUs; });
        size_t n = 0;
        for (; n < pending.size() && pending[n].wallUs <= cut; ++n) {
            Timed& t = pending[n];
            AdapterTime& at = times[t.received.channel.device];
            if (t.wallUs < at.emittedWallUs) t.wallUs = at.emittedWallUs;
            at.emittedWallUs = t.wallUs;
            if (printing) printer.print(t.received, t.wallUs);
            capture.add(t.received.channel, t.wallUs, t.received.frame);
            if (s.count != 0 && ++printed >= s.count) {
                ++n;
                break;
            }
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    };
    while (!stopRequested()) {
        bool received = false;
        const uint64_t now = wallClockUs();
        const uint64_t mono = monotonicUs();
        const bool pollErrors = s.errors || mono - lastErrorPollUs >= ERROR_POLL_US;
        if (pollErrors) lastErrorPollUs = mono;
        for (const InterfaceArg& arg : s.interfaces) {
            batch.clear();
            adapters.receive(arg.channel, batch, RECEIVE_LIMIT);
            received = received || !batch.empty();
            AdapterTime& at = times[arg.channel.device];
            ChannelCut& cut = cuts[channelIndex(arg.channel)];
            cut.full = batch.size() >= RECEIVE_LIMIT;
            Silence& silence = silences[channelIndex(arg.channel)];
            if (!batch.empty()) {
                at.clock.startAt(batch.back().stamp, mono, now);
                silence.sinceUs = mono;
                silence.busErrors = false;
            }
            for (const ReceivedFrame& r : batch) {
                if (passes(arg.filters, r.frame)) at.held.push_back({r, mono});
            }
            // Full reads at the start are a backlog: their frames wait until
            // a read comes back with room to spare, whose newest frame is
            // fresh and so tells the clock's offset, and the reads of the
            // hold after it, the soonest of which sets it.
            if (!cut.full && !batch.empty() && !at.drained) {
                at.drained = true;
                at.drainedUs = mono;
            }
            if (at.drained && mono - at.drainedUs >= HOLD_US) {
                for (const AdapterTime::Held& h : at.held) {
                    pending.push_back({at.clock.wallUs(h.received.stamp, h.monoUs), h.received});
                }
                at.held.clear();
            }
            if (!batch.empty()) {
                cut.newestWallUs = at.clock.wallUs(batch.back().stamp, mono);
                at.newestWallUs = std::max(at.newestWallUs, cut.newestWallUs);
                at.framesSeen = true;
                at.framesReadUs = mono;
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
                    // The library gives a status no stamp: it came with or
                    // before the newest record read.
                    const bool fresh = at.framesSeen && mono < at.framesReadUs + STALE_STATUS_US;
                    pending.push_back({fresh ? at.newestWallUs : now, {arg.channel, 0, errorFrame(before, state)}});
                    before = state;
                    received = true;
                }
            }
        }
        // Up to where every channel's frames are known: a channel with more
        // waiting as far as its newest frame; a drained one as far as the
        // previous read, whose frames have had a read's time to arrive.
        uint64_t cut = UINT64_MAX;
        for (const InterfaceArg& arg : s.interfaces) {
            const ChannelCut& c = cuts[channelIndex(arg.channel)];
            const AdapterTime& at = times[arg.channel.device];
            uint64_t known = c.full ? c.newestWallUs : std::max(c.newestWallUs, previousWallUs);
            if (!at.held.empty()) known = 0;
            cut = std::min(cut, known);
        }
        previousWallUs = now;
        if (received) lastFrameUs = monotonicUs();
        if (emit(cut) != 0) {
            capture.flush();
            if (printing) print.flush();
            if (outputsEnd(print, printing, capture)) return;
            if (s.count != 0 && printed >= s.count) return;
        }
        if (!received) {
            if (s.timeoutMs != 0 && monotonicUs() - lastFrameUs >= s.timeoutMs * 1000) break;
            sleepUs(IDLE_SLEEP_US);
        }
    }
    // What is still held goes out at the end, in order.
    for (auto& entry : times) {
        AdapterTime& at = entry.second;
        for (const AdapterTime::Held& h : at.held) {
            pending.push_back({at.clock.wallUs(h.received.stamp, h.monoUs), h.received});
        }
        at.held.clear();
    }
    if (emit(UINT64_MAX) != 0) {
        capture.flush();
        if (printing) print.flush();
    }
}

// Closes the print and the capture, each complete whatever became of the
// other; says which failed and why. A reader that went away is no failure
// to report, but the dump ends as a closed pipe ends a program.
int closeOutputs(OutputFile& print, CaptureOutput& capture) {
    capture.close();
    print.close();
    int status = EXIT_OK;
    bool readerGone = false;
    const OutputFile* const files[] = {&print, &capture.file()};
    for (const OutputFile* file : files) {
        if (!file->failed()) continue;
        if (file->readerGone()) {
            readerGone = true;
        } else {
            status = report("dump", file->failure(), EXIT_RUN_FAILED);
        }
    }
    return status == EXIT_OK && readerGone ? EXIT_READER_GONE : status;
}

// "any": the channels of every adapter that opens, beside those named
// (which keep their own filters), in the order of their names.
bool addEveryChannel(Adapters& adapters, DumpSettings& s, std::string& why) {
    std::vector<InterfaceArg> all;
    std::string firstFailure;
    for (uint32_t device = 0; device < MAX_ADAPTERS; ++device) {
        const bool named = std::any_of(s.interfaces.begin(), s.interfaces.end(),
                                       [device](const InterfaceArg& a) { return a.channel.device == device; });
        std::string failure;
        if (!named && !adapters.open(device, failure)) {
            if (firstFailure.empty()) firstFailure = failure;
            continue;
        }
        for (uint32_t channel = 0; channel < CHANNELS_PER_ADAPTER; ++channel) {
            InterfaceArg arg;
            arg.channel = {device, channel};
            arg.filters = s.anyFilters;
            for (const InterfaceArg& given : s.interfaces) {
                if (given.channel == arg.channel) arg = given;
            }
            all.push_back(arg);
        }
    }
    if (all.empty()) {
        why = firstFailure.rfind("no adapter", 0) == 0 ? firstFailure : "no adapter answers: " + firstFailure;
        return false;
    }
    s.interfaces = std::move(all);
    return true;
}

// candump-2026-12-24_121530.log in the working directory, as candump names it.
std::string logFileName() {
    // Starts from a form like 2026-12-24 12:15:30; the steps below turn the space into an
    // underscore and remove the colons.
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
    if (settings.any && !addEveryChannel(adapters, settings, why)) return report("dump", why, EXIT_RUN_FAILED);
    for (const InterfaceArg& arg : settings.interfaces) {
        if (!adapters.start(arg.channel, common.timingKey, why)) return report("dump", why, EXIT_RUN_FAILED);
    }
    CaptureOutput capture;
    if (!settings.capture.empty()) {
        std::vector<Channel> channels;
        for (const InterfaceArg& arg : settings.interfaces) channels.push_back(arg.channel);
        if (!capture.open(settings.capture, channels, why)) {
            return capture.file().readerGone() ? EXIT_READER_GONE : report("dump", why, EXIT_RUN_FAILED);
        }
    }
    OutputFile print;
    if (o.logFile) {
        const std::string name = logFileName();
        if (!print.open(name, false, why)) return report("dump", why, EXIT_RUN_FAILED);
        std::fprintf(stderr, "dualcan dump: logging to '%s'\n", name.c_str());
    } else if (settings.print) {
        print.useStandardOutput(false);
    }
    announce(settings, common);
    receiveLoop(adapters, settings, common, print, capture);
    return closeOutputs(print, capture);
}
}  // namespace

Command addDump(CLI::App& program) {
    auto o = std::make_shared<DumpGiven>();
    CLI::App* app = addCommand(program, "dump", "print received frames (columns or -L log lines)", DETAILS);
    addOption(*app, "INTERFACE", o->interfaces, "channels, each with its filters: can0,123:7FF (any: every channel)", "");
    addOption(*app, "-t", o->stamps, "time stamps: a absolute, d delta, z from zero, A with date", "MODE");
    addFlag(*app, "-L", o->logFormat, "log format: (seconds.micros) can0 123#DEADBEEF");
    addFlag(*app, "-l", o->logFile, "log to candump-YYYY-MM-DD_HHMMSS.log in log format, nothing on standard output");
    addFlag(*app, "-a", o->ascii, "add the data as ASCII text");
    addFlag(*app, "-e", o->errors, "show changes of the channels' error state as error frames");
    addOption(*app, "-w", o->capture, "also write a pcapng capture to FILE (-: standard output, no print)", "FILE");
    addOption(*app, "-n", o->count, "exit after COUNT frames", "COUNT");
    addOption(*app, "-T", o->timeout, "exit when no frame arrived for MSECS milliseconds", "MSECS");
    addCommonOptions(*app, o->common);
    addConnectOption(*app, o->common);
    return {app, [o] { return dump(*o); }};
}

}  // namespace cli
