// dualcan replay: sends the frames of a log with their original spacing.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>

#include "adapter/adapter.h"
#include "commands/command.h"
#include "commands/commands.h"
#include "commands/progress.h"
#include "commands/replay_plan.h"
#include "formats/capture_reader.h"
#include "formats/frame_syntax.h"
#include "platform/platform.h"

namespace cli {

namespace {
const char DETAILS[] =
    "Sends the frames of a candump-format log (from 'dualcan dump -L' or -l,\n"
    "candump -L or -l, asc2log, python-can) or of a pcapng or pcap capture of\n"
    "SocketCAN frames (link type 227: 'dualcan dump -w', Wireshark, tcpdump)\n"
    "with the time between them as logged. The whole log is checked before the\n"
    "first frame goes out. A capture's interfaces are named as it names them\n"
    "(if0, if1 ... where it does not).\n"
    "Mappings SEND_IF=LOG_IF, like can0=can2 or can1=vcan0: only the mapped\n"
    "interfaces are sent. Without mappings each frame goes out on the\n"
    "interface it was logged on.\n"
    "Lines that do not start with '(' are skipped (-v counts them); so are\n"
    "CAN FD frames and error frames, with a warning; anything after the frame\n"
    "on a line (the R and T of other tools) is ignored.";

struct ReplayGiven {
    CommonOptions common;
    std::string input = "-";
    std::vector<std::string> mappings;
    bool ignoreTime = false;
    std::string gap;
    std::string loops;
    bool verbose = false;
};

// The whole input, or why it cannot be read.
bool readInput(const std::string& path, std::string& text, std::string& why) {
    if (path == "-") {
        std::ostringstream all;
        all << std::cin.rdbuf();
        text = all.str();
        return true;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        why = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    std::fclose(f);
    if (failed) {
        why = "cannot read '" + path + "': " + std::strerror(error);
        return false;
    }
    return true;
}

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

bool readGap(const std::string& text, uint64_t& gapUs, std::string& why) {
    gapUs = 0;
    if (text.empty()) return true;
    if (parseMilliseconds(text, gapUs)) return true;
    why = "bad gap '" + text + "': not a number of milliseconds";
    return false;
}

// One warning line per kind of line passed over, the stray text only with -v.
void warnSkipped(const ReplayLog& log, const std::string& source, bool verbose) {
    if (log.fdFrames > 0) {
        std::fprintf(stderr, "dualcan replay: %s: skipped %llu CAN FD frames (the adapter sends classic CAN only)\n",
                     source.c_str(), static_cast<unsigned long long>(log.fdFrames));
    }
    if (log.errorFrames > 0) {
        std::fprintf(stderr, "dualcan replay: %s: skipped %llu error frames\n", source.c_str(),
                     static_cast<unsigned long long>(log.errorFrames));
    }
    if (log.otherPackets > 0) {
        std::fprintf(stderr, "dualcan replay: %s: skipped %llu packets that hold no CAN frame\n", source.c_str(),
                     static_cast<unsigned long long>(log.otherPackets));
    }
    if (verbose && log.otherLines > 0) {
        std::fprintf(stderr, "dualcan replay: %s: skipped %llu lines that do not start with '('\n", source.c_str(),
                     static_cast<unsigned long long>(log.otherLines));
    }
}

// Sends the plan once; false when a frame was refused.
bool playOnce(Adapters& adapters, const std::vector<PlannedFrame>& plan, bool timed, uint64_t gapUs, bool verbose,
              ProgressLine& progress, uint64_t& sent) {
    const uint64_t start = monotonicUs();
    uint64_t next = start;
    for (const PlannedFrame& p : plan) {
        if (timed) sleepUntil(start + p.offsetUs);
        else if (gapUs > 0) sleepUntil(next);
        if (stopRequested()) return true;
        if (!adapters.transmit(p.channel, &p.frame, 1)) return false;
        next = monotonicUs() + gapUs;
        ++sent;
        if (verbose) progress.print(formatColumns(p.frame, interfaceName(p.channel), 0));
        progress.update(sent);
    }
    return true;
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
    const std::string source = o.input == "-" ? "standard input" : o.input;
    std::string text;
    if (!readInput(o.input, text, why)) return report("replay", why, EXIT_BAD_INPUT);
    ReplayLog log;
    if (isCapture(text)) {
        Capture capture;
        if (!readCapture(text, capture, why) || !planReplay(capture, mappings, log, why)) {
            return report("replay", source + ": " + why, EXIT_BAD_INPUT);
        }
        if (capture.cutShort) {
            std::fprintf(stderr, "dualcan replay: %s: the capture ends inside a packet, which is left out\n",
                         source.c_str());
        }
    } else {
        std::istringstream in(text);
        if (!planReplay(in, mappings, log, why)) return report("replay", source + ":" + why, EXIT_BAD_INPUT);
    }
    warnSkipped(log, source, o.verbose);
    if (log.frames.empty()) {
        return report("replay", source + ": no frames to send" + (mappings.empty() ? "" : " on the mapped interfaces"),
                      EXIT_BAD_INPUT);
    }

    if (!prepareHostLibrary(common, why)) return report("replay", why, EXIT_RUN_FAILED);
    Adapters adapters;
    std::set<Channel> channels;
    for (const PlannedFrame& p : log.frames) channels.insert(p.channel);
    for (Channel ch : channels) {
        if (!adapters.start(ch, common.timingKey, why)) return report("replay", why, EXIT_RUN_FAILED);
    }
    ProgressLine progress(isTerminal(Stream::Err));
    uint64_t sent = 0;
    for (uint64_t loop = 0; (loops == 0 || loop < loops) && !stopRequested(); ++loop) {
        if (!playOnce(adapters, log.frames, !o.ignoreTime, gapUs, o.verbose, progress, sent)) {
            progress.finish(sent);
            return report("replay", "the adapter did not take a frame", EXIT_RUN_FAILED);
        }
    }
    progress.finish(sent);
    return EXIT_OK;
}
}  // namespace

Command addReplay(CLI::App& program) {
    auto o = std::make_shared<ReplayGiven>();
    CLI::App* app = addCommand(program, "replay", "send the frames of a log or capture with their timing", DETAILS);
    addOption(*app, "MAPPING", o->mappings, "SEND_IF=LOG_IF, like can0=can2", "");
    addOption(*app, "-I", o->input, "the log to read (default, and -: standard input)", "FILE");
    addFlag(*app, "-t", o->ignoreTime, "ignore the time stamps: send as fast as the bus takes them");
    addOption(*app, "-g", o->gap, "with -t, milliseconds between frames (default 0)", "MSECS");
    addOption(*app, "-l", o->loops, "play the log NUM times (i: until Ctrl-C; default 1)", "NUM");
    addFlag(*app, "-v", o->verbose, "print each frame sent, and count the lines skipped");
    addCommonOptions(*app, o->common);
    addConnectOption(*app, o->common);
    return {app, [o] { return replay(*o); }};
}

}  // namespace cli
