// dualcan gen: sends generated frames at a steady gap.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "adapter/adapter.h"
#include "commands/command.h"
#include "commands/commands.h"
#include "commands/frame_generator.h"
#include "commands/progress.h"
#include "formats/frame_syntax.h"
#include "platform/platform.h"

namespace cli {

namespace {
const char DETAILS[] =
    "Sends generated frames on INTERFACE until COUNT frames or Ctrl-C.\n"
    "An incrementing payload (-D i) has at least one byte.";

// The options as given.
struct GenGiven {
    CommonOptions common;
    std::string interface;
    std::string gap, id, length, data, count;
    bool extended = false, remote = false, mix = false, verbose = false;
};

struct GenOptions {
    GenSettings frames;
    // In microseconds, though -g takes milliseconds: this is the default gap of 200 ms.
    uint64_t gapUs = 200000;
    // 0 means no limit, which is why readSettings refuses a typed 0.
    uint64_t count = 0;
    bool verbose = false;
};

// Shared by the three patterns, which differ only in their parser and the word used in the
// message. Empty text leaves out at its default.
bool readPattern(const std::string& text, const char* what, bool (*parse)(std::string_view, Pattern&, std::string&),
                 Pattern& out, std::string& why) {
    if (text.empty()) return true;
    if (parse(text, out, why)) return true;
    why = std::string("bad ") + what + " mode '" + text + "': " + why;
    return false;
}

bool readSettings(const GenGiven& o, GenOptions& g, std::string& why) {
    if (!readPattern(o.id, "identifier", parseIdPattern, g.frames.id, why) ||
        !readPattern(o.length, "length", parseLengthPattern, g.frames.length, why) ||
        !readPattern(o.data, "data", parseDataPattern, g.frames.data, why)) {
        return false;
    }
    // Recorded apart from the pattern, because a default length and one asked for with -L cannot
    // be told apart afterwards.
    g.frames.lengthGiven = !o.length.empty();
    g.frames.extended = o.extended;
    g.frames.remote = o.remote;
    g.frames.mix = o.mix;
    g.verbose = o.verbose;
    // Unlike the count, a gap of 0 is accepted and means sending without a pause.
    if (!o.gap.empty() && !parseMilliseconds(o.gap, g.gapUs)) {
        why = "bad gap '" + o.gap + "': not a number of milliseconds";
        return false;
    }
    if (!o.count.empty() && (!parseCount(o.count, g.count) || g.count == 0)) {
        why = "bad count '" + o.count + "': not a positive number";
        return false;
    }
    return true;
}

int gen(const GenGiven& o) {
    CommonSettings common;
    GenOptions g;
    std::string why;
    if (!readCommonOptions(o.common, common, why) || !readSettings(o, g, why)) {
        return report("gen", why, EXIT_BAD_INPUT);
    }
    if (o.interface.empty()) return report("gen", "needs an interface (see --help)", EXIT_BAD_INPUT);
    Channel channel;
    if (!parseInterfaceName(o.interface, channel, why)) {
        return report("gen", "bad interface '" + o.interface + "': " + why, EXIT_BAD_INPUT);
    }
    if (!prepareHostLibrary(common, why)) return report("gen", why, EXIT_RUN_FAILED);
    Adapters adapters;
    if (!adapters.start(channel, common.timingKey, why)) return report("gen", why, EXIT_RUN_FAILED);

    FrameGenerator generator(g.frames, static_cast<uint32_t>(wallClockUs()));
    ProgressLine progress(isTerminal(Stream::Err), g.count);
    uint64_t sent = 0;
    uint64_t deadline = monotonicUs();
    while (!stopRequested() && (g.count == 0 || sent < g.count)) {
        const Frame frame = generator.next();
        if (!adapters.transmit(channel, &frame, 1)) {
            progress.finish(sent);
            return report("gen", o.interface + ": the adapter did not take a frame", EXIT_RUN_FAILED);
        }
        ++sent;
        // Standard output that fails ends the run; the exit says how.
        if (g.verbose && !progress.print(formatColumns(frame, o.interface, 0))) break;
        progress.update(sent);
        if (g.gapUs == 0) continue;
        deadline = std::max(deadline + g.gapUs, monotonicUs());
        if (g.count == 0 || sent < g.count) sleepUntil(deadline);
    }
    progress.finish(sent);
    return EXIT_OK;
}
}  // namespace

Command addGen(CLI::App& program) {
    auto o = std::make_shared<GenGiven>();
    CLI::App* app = addCommand(program, "gen", "send generated frames", DETAILS);
    addOption(*app, "INTERFACE", o->interface, "the channel to send on", "");
    addOption(*app, "-g", o->gap, "gap between frames in milliseconds (default 200; 0 = flat out)", "MSECS");
    addFlag(*app, "-e", o->extended, "extended identifiers");
    addFlag(*app, "-R", o->remote, "remote frames");
    addFlag(*app, "-m", o->mix, "mix standard/extended and data/remote frames at random");
    addOption(*app, "-I", o->id, "identifier: r random (default), i increment, or hex value", "MODE");
    addOption(*app, "-L", o->length, "length: r random (default), i increment, or 0..8", "MODE");
    addOption(*app, "-D", o->data, "data: r random (default), i increment, or hex bytes", "MODE");
    addOption(*app, "-n", o->count, "stop after COUNT frames (default: no limit)", "COUNT");
    addFlag(*app, "-v", o->verbose, "print each frame sent");
    addCommonOptions(*app, o->common);
    // The lambda's copy of the pointer keeps the options alive until the command runs.
    return {app, [o] { return gen(*o); }};
}

}  // namespace cli
