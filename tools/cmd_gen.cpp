// dualcan gen: sends generated frames at a steady gap.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "adapter.h"
#include "command.h"
#include "commands.h"
#include "frame_generator.h"
#include "frame_syntax.h"
#include "platform.h"
#include "progress.h"

namespace cli {

namespace {
const char HELP[] =
    "Usage: dualcan gen [options] INTERFACE\n"
    "Sends generated frames on INTERFACE until COUNT frames or Ctrl-C.\n"
    "Options:\n"
    "  -g MSECS            gap between frames in milliseconds (default 200; 0 = flat out)\n"
    "  -e                  extended identifiers\n"
    "  -R                  remote frames\n"
    "  -m                  mix standard/extended and data/remote frames at random\n"
    "  -I MODE             identifier: r random (default), i increment, or hex value\n"
    "  -L MODE             length: r random (default), i increment, or 0..8\n"
    "  -D MODE             data: r random (default), i increment, or hex bytes\n"
    "                      (an incrementing payload has at least one byte)\n"
    "  -n COUNT            stop after COUNT frames (default: no limit)\n"
    "  -v                  print each frame sent\n";

// Defaults hold when an option is absent: a gap of 200000 us is 200 ms, and a count of 0 means no
// limit.
struct GenOptions {
    GenSettings frames;
    uint64_t gapUs = 200000;
    uint64_t count = 0;
    bool verbose = false;
};

// Shared by the three pattern options, with parse chosen by the caller. An absent option leaves
// out as it was, so the default in GenSettings stands. On failure the parser's reason is wrapped
// with the option's name and text.
bool readPattern(const Options& options, const char* key, const char* what,
                 bool (*parse)(std::string_view, Pattern&, std::string&), Pattern& out, std::string& why) {
    if (!options.has(key)) return true;
    const std::string text = options.value(key);
    if (parse(text, out, why)) return true;
    why = std::string("bad ") + what + " mode '" + text + "': " + why;
    return false;
}

// Reads milliseconds, fractions allowed, into whole microseconds: "0.5" gives 500. gapUs is
// written only on success.
bool readGap(const std::string& text, uint64_t& gapUs) {
    char* end = nullptr;
    const double ms = std::strtod(text.c_str(), &end);
    // An empty text needs its own test, since strtod then stops at the terminator and yields 0.
    // The terminator test rejects "5ms", isfinite rejects "nan" and "inf", and the upper bound of
    // one hour keeps the conversion to an integer in range.
    if (text.empty() || *end != '\0' || !std::isfinite(ms) || ms < 0 || ms > 3.6e6) return false;
    gapUs = static_cast<uint64_t>(std::llround(ms * 1000.0));
    return true;
}

bool readSettings(const Options& options, GenOptions& g, std::string& why) {
    if (!readPattern(options, "id", "identifier", parseIdPattern, g.frames.id, why) ||
        !readPattern(options, "length", "length", parseLengthPattern, g.frames.length, why) ||
        !readPattern(options, "data", "data", parseDataPattern, g.frames.data, why)) {
        return false;
    }
    // Recorded apart from the pattern, which alone can't tell a default from a length the user
    // asked for.
    g.frames.lengthGiven = options.has("length");
    g.frames.extended = options.has("extended");
    g.frames.remote = options.has("remote");
    g.frames.mix = options.has("mix");
    g.verbose = options.has("verbose");
    if (options.has("gap") && !readGap(options.value("gap"), g.gapUs)) {
        why = "bad gap '" + options.value("gap") + "': not a number of milliseconds";
        return false;
    }
    // A typed 0 is refused; in GenOptions it would mean an endless run.
    if (options.has("count") && (!parseCount(options.value("count"), g.count) || g.count == 0)) {
        why = "bad count '" + options.value("count") + "': not a positive number";
        return false;
    }
    return true;
}
}  // namespace

int runGen(const Args& args) {
    Options options;
    CommonSettings common;
    int exitCode = 0;
    const std::vector<OptionRule> rules = withCommonOptions(
        {{'g', "gap", true}, {'e', "extended", false}, {'R', "remote", false}, {'m', "mix", false},
         {'I', "id", true}, {'L', "length", true}, {'D', "data", true}, {'n', "count", true},
         {'v', "verbose", false}});
    if (!parseCommandLine("gen", std::string(HELP) + COMMON_HELP, args, rules, options, common, exitCode)) {
        return exitCode;
    }
    GenOptions g;
    std::string why;
    if (!readSettings(options, g, why)) return report("gen", why, EXIT_BAD_INPUT);
    const Args& pos = options.positionals();
    if (pos.size() != 1) return report("gen", "needs exactly one interface (see --help)", EXIT_BAD_INPUT);
    Channel channel;
    if (!parseInterfaceName(pos[0], channel, why)) {
        return report("gen", "bad interface '" + pos[0] + "': " + why, EXIT_BAD_INPUT);
    }
    if (!prepareHostLibrary(common, why)) return report("gen", why, EXIT_RUN_FAILED);
    Adapters adapters;
    if (!adapters.start(channel, common.timingKey, why)) return report("gen", why, EXIT_RUN_FAILED);

    // The low 32 bits of a microsecond clock repeat after about 71 minutes, so runs started
    // shortly after each other get different values.
    FrameGenerator generator(g.frames, static_cast<uint32_t>(wallClockUs()));
    ProgressLine progress(isTerminal(Stream::Err));
    uint64_t sent = 0;
    // The time the first frame is due; later deadlines are built on it rather than on the time
    // each send finished.
    uint64_t deadline = monotonicUs();
    while (!stopRequested() && (g.count == 0 || sent < g.count)) {
        const Frame frame = generator.next();
        // Frames go out one at a time, and the first refusal ends the run. The refused frame is
        // not in sent.
        if (!adapters.transmit(channel, &frame, 1)) {
            progress.finish(sent);
            return report("gen", pos[0] + ": the adapter did not take a frame", EXIT_RUN_FAILED);
        }
        ++sent;
        if (g.verbose) std::printf("%s\n", formatColumns(frame, pos[0], 0).c_str());
        progress.update(sent);
        // With no gap there is no deadline to keep; the loop runs as fast as transmit returns.
        if (g.gapUs == 0) continue;
        // Adding to the old deadline keeps sending time from stretching the gap: with a 200 ms gap
        // and a deadline of 1000 ms, a send done at 1030 gives 1200. If that send ended at 1450,
        // the deadline becomes 1450, so a late loop starts over from now rather than sending a
        // burst to catch up.
        deadline = std::max(deadline + g.gapUs, monotonicUs());
        // After the last frame there is nothing to wait for, so the command ends without one more
        // gap.
        if (g.count == 0 || sent < g.count) sleepUntil(deadline);
    }
    progress.finish(sent);
    return EXIT_OK;
}

}  // namespace cli
