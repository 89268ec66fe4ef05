// dualcan replay: sends the frames of a log with their original spacing.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>

#include "adapter.h"
#include "command.h"
#include "commands.h"
#include "frame_syntax.h"
#include "platform.h"
#include "progress.h"
#include "replay_plan.h"

namespace cli {

namespace {
const char HELP[] =
    "Usage: dualcan replay [options] FILE [SEND_IF=LOG_IF]...\n"
    "Sends the frames of a log written by 'dualcan dump -L' (FILE - reads standard\n"
    "input) with the time between them as logged. Without mappings each frame goes\n"
    "out on the interface it was logged on; with mappings, like can0=can2 or\n"
    "can1=vcan0, only the mapped interfaces are sent. The whole log is checked\n"
    "before the first frame goes out.\n"
    "Options:\n"
    "  -I, -t              ignore the time stamps: send as fast as the bus takes them\n"
    "  -l LOOPS            play the log LOOPS times (i: until Ctrl-C; default 1)\n"
    "  -v                  print each frame sent\n";

// Reads the whole log into plan, from standard input for "-" and otherwise from the file. On
// false, why begins with the source's name, joined by a colon to what planReplay reported.
bool readPlan(const std::string& file, const std::vector<InterfaceMapping>& mappings,
              std::vector<PlannedFrame>& plan, std::string& why) {
    if (file == "-") {
        if (planReplay(std::cin, mappings, plan, why)) return true;
        why = "standard input:" + why;
        return false;
    }
    std::ifstream in(file);
    if (!in) {
        why = "cannot read '" + file + "'";
        return false;
    }
    if (planReplay(in, mappings, plan, why)) return true;
    why = file + ":" + why;
    return false;
}

// Gives 1 when the option is absent and 0 for "i", which runReplay takes as endless. A typed 0 is
// therefore refused, or it would play forever.
bool readLoops(const Options& options, uint64_t& loops, std::string& why) {
    loops = 1;
    if (!options.has("loops")) return true;
    const std::string text = options.value("loops");
    if (text == "i") {
        loops = 0;
        return true;
    }
    if (parseCount(text, loops) && loops > 0) return true;
    why = "bad loop count '" + text + "': a positive number or i";
    return false;
}

// Sends the plan once; false when a frame was refused.
bool playOnce(Adapters& adapters, const std::vector<PlannedFrame>& plan, bool timed, bool verbose,
              ProgressLine& progress, uint64_t& sent) {
    // Every offset counts from this one moment, taken anew for each pass. A frame with offset
    // 300000 is due 300 ms after the start however late the one before it went out, so delays
    // don't add up.
    const uint64_t start = monotonicUs();
    for (const PlannedFrame& p : plan) {
        if (timed) sleepUntil(start + p.offsetUs);
        // Tested after the sleep, so a stop requested during a long wait sends no further frame.
        // It returns true because a stop is not a refusal; the caller's loop sees the same request
        // and ends normally.
        if (stopRequested()) return true;
        if (!adapters.transmit(p.channel, &p.frame, 1)) return false;
        ++sent;
        if (verbose) std::printf("%s\n", formatColumns(p.frame, interfaceName(p.channel), 0).c_str());
        progress.update(sent);
    }
    return true;
}
}  // namespace

int runReplay(const Args& args) {
    Options options;
    CommonSettings common;
    int exitCode = 0;
    // Both letters set the same key, so -I and -t are interchangeable.
    const std::vector<OptionRule> rules = withCommonOptions(
        {{'I', "ignore-time", false}, {'t', "ignore-time", false}, {'l', "loops", true}, {'v', "verbose", false}});
    if (!parseCommandLine("replay", std::string(HELP) + COMMON_HELP, args, rules, options, common, exitCode)) {
        return exitCode;
    }
    const Args& pos = options.positionals();
    if (pos.empty()) return report("replay", "needs a log file (see --help)", EXIT_BAD_INPUT);
    std::string why;
    uint64_t loops = 1;
    if (!readLoops(options, loops, why)) return report("replay", why, EXIT_BAD_INPUT);
    // Arguments after the file are mappings. If there are none, the list stays empty and frames
    // keep their logged interface.
    std::vector<InterfaceMapping> mappings;
    for (std::size_t i = 1; i < pos.size(); ++i) {
        InterfaceMapping m;
        if (!parseMapping(pos[i], m, why)) return report("replay", "bad mapping '" + pos[i] + "': " + why, EXIT_BAD_INPUT);
        mappings.push_back(m);
    }
    std::vector<PlannedFrame> plan;
    if (!readPlan(pos[0], mappings, plan, why)) return report("replay", why, EXIT_BAD_INPUT);
    // Refused here because an empty plan with endless loops would spin without ever sending.
    if (plan.empty()) return report("replay", "no frames to send in '" + pos[0] + "'", EXIT_BAD_INPUT);

    if (!prepareHostLibrary(common, why)) return report("replay", why, EXIT_RUN_FAILED);
    Adapters adapters;
    // A set, so a channel used by thousands of frames is started once, and a channel no planned
    // frame uses is left alone.
    std::set<Channel> channels;
    for (const PlannedFrame& p : plan) channels.insert(p.channel);
    // All channels are started before the first pass, so the time this takes doesn't eat into the
    // logged spacing.
    for (Channel ch : channels) {
        if (!adapters.start(ch, common.timingKey, why)) return report("replay", why, EXIT_RUN_FAILED);
    }
    ProgressLine progress(isTerminal(Stream::Err));
    // Runs on across passes: three loops over 100 frames end at 300.
    uint64_t sent = 0;
    const bool timed = !options.has("ignore-time");
    // With loops at 0 only a stop request ends this. Each pass follows the last directly, with no
    // gap added between the final frame and the first of the next.
    for (uint64_t loop = 0; (loops == 0 || loop < loops) && !stopRequested(); ++loop) {
        if (!playOnce(adapters, plan, timed, options.has("verbose"), progress, sent)) {
            progress.finish(sent);
            return report("replay", "the adapter did not take a frame", EXIT_RUN_FAILED);
        }
    }
    progress.finish(sent);
    return EXIT_OK;
}

}  // namespace cli
