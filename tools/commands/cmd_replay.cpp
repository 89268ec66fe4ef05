// dualcan replay: sends the frames of a log with their original spacing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "adapter/adapter.h"
#include "commands/command.h"
#include "commands/commands.h"
#include "commands/progress.h"
#include "commands/replay_plan.h"
#include "formats/frame_syntax.h"
#include "platform/platform.h"

namespace cli {

namespace {
const char DETAILS[] =
    "Sends the frames of a candump-format log (from 'dualcan dump -L' or -l,\n"
    "candump -L or -l, asc2log, python-can) or of a pcapng or pcap capture of\n"
    "SocketCAN frames (link type 227: 'dualcan dump -w', Wireshark, tcpdump)\n"
    "with the time between them as logged. The whole log is checked before the\n"
    "first frame goes out, then read again as it is sent (a log on standard\n"
    "input is kept in memory). A capture's interfaces are named as it names them\n"
    "(if0, if1 ... where it does not).\n"
    "Mappings SEND_IF=LOG_IF, like can0=can2 or can1=vcan0: only the mapped\n"
    "interfaces are sent. Without mappings each frame goes out on the\n"
    "interface it was logged on.\n"
    "Lines that do not start with '(' are skipped (-v counts them); so are\n"
    "CAN FD frames and error frames, with a warning; anything after the frame\n"
    "on a line (the R and T of other tools) is ignored.";

// Loops, gap and mappings stay as typed text here; replay checks them, so a bad value gets this
// command's own message and exit code.
struct ReplayGiven {
    CommonOptions common;
    std::string input = "-";
    std::vector<std::string> mappings;
    bool ignoreTime = false;
    std::string gap;
    std::string loops;
    bool verbose = false;
};

// On success loops is the number of passes, with 0 meaning endless: empty text gives 1, "i" gives
// 0, and a typed "0" is refused so that it cannot turn into an endless run.
bool readLoops(const std::string& text, uint64_t& loops, std::string& why) {
    loops = 1;
    if (text.empty()) return true;
    if (text == "i") {
        loops = 0;
        return true;
    }
    if (parseCount(text, loops) && loops > 0) return true;
    why = "bad loop count '" + text + "': a positive number or i";
    return false;
}

// Empty text means no gap; "0.5" becomes 500 microseconds.
bool readGap(const std::string& text, uint64_t& gapUs, std::string& why) {
    gapUs = 0;
    if (text.empty()) return true;
    if (parseMilliseconds(text, gapUs)) return true;
    why = "bad gap '" + text + "': not a number of milliseconds";
    return false;
}

// One warning line per kind of line passed over, the stray text only with -v.
void warnSkipped(const ReplaySkipped& skipped, const std::string& source, bool verbose) {
    if (skipped.fdFrames > 0) {
        std::fprintf(stderr, "dualcan replay: %s: skipped %llu CAN FD frames (the adapter sends classic CAN only)\n",
                     source.c_str(), static_cast<unsigned long long>(skipped.fdFrames));
    }
    if (skipped.errorFrames > 0) {
        std::fprintf(stderr, "dualcan replay: %s: skipped %llu error frames\n", source.c_str(),
                     static_cast<unsigned long long>(skipped.errorFrames));
    }
    if (skipped.otherPackets > 0) {
        std::fprintf(stderr, "dualcan replay: %s: skipped %llu packets that hold no CAN frame\n", source.c_str(),
                     static_cast<unsigned long long>(skipped.otherPackets));
    }
    if (verbose && skipped.otherLines > 0) {
        std::fprintf(stderr, "dualcan replay: %s: skipped %llu lines that do not start with '('\n", source.c_str(),
                     static_cast<unsigned long long>(skipped.otherLines));
    }
}

// The frames of one playing, in order: false at their end.
using NextFrame = std::function<bool(PlannedFrame&)>;

// Sends the frames once; false when a frame was refused.
bool playOnce(Adapters& adapters, const NextFrame& next, bool timed, uint64_t gapUs, bool verbose,
              ProgressLine& progress, uint64_t& sent) {
    const uint64_t start = monotonicUs();
    uint64_t due = start;
    PlannedFrame p;
    while (next(p)) {
        if (timed) sleepUntil(start + p.offsetUs);
        else if (gapUs > 0) sleepUntil(due);
        if (stopRequested()) return true;
        if (!adapters.transmit(p.channel, &p.frame, 1)) return false;
        due = monotonicUs() + gapUs;
        ++sent;
        // Standard output that fails ends the run; the exit says how.
        if (verbose && !progress.print(formatColumns(p.frame, interfaceName(p.channel), 0))) return true;
        progress.update(sent);
    }
    return true;
}

// What a check of the whole log before the first frame found.
struct LogSummary {
    uint64_t frames = 0;
    std::set<Channel> channels;
};

// A log file, closed when it goes out of scope.
struct LogFile {
    std::FILE* file = nullptr;
    ~LogFile() {
        if (file != nullptr) std::fclose(file);
    }
};

// Reads the log through once, sending nothing, so that every error shows
// before the first frame goes out; what it keeps does not grow with the
// log. The frames themselves are kept only in keep (for standard input,
// which is read once).
bool checkLog(std::FILE* in, const std::string& source, const std::vector<InterfaceMapping>& mappings,
              bool verbose, std::vector<PlannedFrame>* keep, LogSummary& out, std::string& why) {
    ReplayReader reader(in, mappings);
    PlannedFrame frame;
    while (reader.next(frame, why)) {
        ++out.frames;
        if (keep != nullptr) keep->push_back(frame);
    }
    if (reader.failed()) {
        why = "cannot read '" + source + "': " + std::strerror(errno);
        return false;
    }
    if (!why.empty() || !reader.finish(why)) {
        why = source + (reader.isCapture() ? ": " : ":") + why;
        return false;
    }
    if (reader.cutShort()) {
        std::fprintf(stderr, "dualcan replay: %s: the capture ends inside a packet, which is left out\n",
                     source.c_str());
    }
    warnSkipped(reader.skipped(), source, verbose);
    out.channels = reader.channels();
    return true;
}

bool openLog(const std::string& path, LogFile& log, std::string& why) {
    log.file = std::fopen(path.c_str(), "rb");
    if (log.file != nullptr) return true;
    why = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
}

int replay(const ReplayGiven& o) {
    CommonSettings common;
    std::string why;
    uint64_t loops = 1;
    uint64_t gapUs = 0;
    if (!readCommonOptions(o.common, common, why) || !readLoops(o.loops, loops, why) || !readGap(o.gap, gapUs, why)) {
        return report("replay", why, EXIT_BAD_INPUT);
    }
    std::vector<InterfaceMapping> mappings;
    for (const std::string& text : o.mappings) {
        InterfaceMapping m;
        if (!parseMapping(text, m, why)) {
            if (text.find('=') == std::string::npos) why += " (the log file is given with -I FILE)";
            return report("replay", "bad mapping '" + text + "': " + why, EXIT_BAD_INPUT);
        }
        mappings.push_back(m);
    }
    const bool fromFile = o.input != "-";
    const std::string source = fromFile ? o.input : "standard input";
    LogSummary summary;
    std::vector<PlannedFrame> kept;
    {
        LogFile log;
        if (fromFile && !openLog(o.input, log, why)) return report("replay", why, EXIT_BAD_INPUT);
        if (!checkLog(fromFile ? log.file : stdin, source, mappings, o.verbose, fromFile ? nullptr : &kept, summary,
                      why)) {
            return report("replay", why, EXIT_BAD_INPUT);
        }
    }
    if (summary.frames == 0) {
        return report("replay", source + ": no frames to send" + (mappings.empty() ? "" : " on the mapped interfaces"),
                      EXIT_BAD_INPUT);
    }

    if (!prepareHostLibrary(common, why)) return report("replay", why, EXIT_RUN_FAILED);
    Adapters adapters;
    for (Channel ch : summary.channels) {
        if (!adapters.start(ch, common.timingKey, why)) return report("replay", why, EXIT_RUN_FAILED);
    }
    ProgressLine progress(isTerminal(Stream::Err), loops == 0 ? 0 : summary.frames * loops);
    uint64_t sent = 0;
    for (uint64_t loop = 0; (loops == 0 || loop < loops) && !stopRequested() && !std::ferror(stdout); ++loop) {
        bool played = false;
        if (fromFile) {
            // Each playing reads the file afresh, a frame at a time.
            LogFile log;
            if (!openLog(o.input, log, why)) {
                progress.finish(sent);
                return report("replay", why, EXIT_RUN_FAILED);
            }
            ReplayReader reader(log.file, mappings);
            std::string changed;
            played = playOnce(adapters, [&](PlannedFrame& p) { return reader.next(p, changed); }, !o.ignoreTime,
                              gapUs, o.verbose, progress, sent);
            if (played && !changed.empty()) {
                progress.finish(sent);
                return report("replay", source + " changed while it was played: " + changed, EXIT_RUN_FAILED);
            }
        } else {
            std::size_t at = 0;
            played = playOnce(
                adapters,
                [&](PlannedFrame& p) {
                    if (at == kept.size()) return false;
                    p = kept[at++];
                    return true;
                },
                !o.ignoreTime, gapUs, o.verbose, progress, sent);
        }
        if (!played) {
            progress.finish(sent);
            return report("replay", "the adapter did not take a frame", EXIT_RUN_FAILED);
        }
    }
    progress.finish(sent);
    return EXIT_OK;
}
}  // namespace

Command addReplay(CLI::App& program) {
    // The registered options write into this object at parsing, after addReplay has returned, so
    // the lambda shares ownership to keep it alive.
    auto o = std::make_shared<ReplayGiven>();
    CLI::App* app = addCommand(program, "replay", "send the frames of a log or capture with their timing", DETAILS);
    addOption(*app, "MAPPING", o->mappings, "SEND_IF=LOG_IF, like can0=can2", "");
    addOption(*app, "-I", o->input, "the log to read (default, and -: standard input)", "FILE");
    addFlag(*app, "-t", o->ignoreTime, "ignore the time stamps: send as fast as the bus takes them");
    addOption(*app, "-g", o->gap, "with -t, milliseconds between frames (default 0)", "MSECS");
    addOption(*app, "-l", o->loops, "play the log NUM times (i: until Ctrl-C; default 1)", "NUM");
    addFlag(*app, "-v", o->verbose, "print each frame sent, and count the lines skipped");
    addCommonOptions(*app, o->common);
    return {app, [o] { return replay(*o); }};
}

}  // namespace cli
