// dualcan dump: prints received frames in columns or as log lines.
#include <algorithm>
#include <cstdio>
#include <map>

#include "adapter.h"
#include "bitrate.h"
#include "command.h"
#include "commands.h"
#include "filter.h"
#include "frame_syntax.h"
#include "platform.h"
#include "timestamp.h"

namespace cli {

namespace {
const char HELP[] =
    "Usage: dualcan dump [options] [INTERFACE[,FILTER]...]...\n"
    "Prints the frames received on the interfaces (default: can0 can1). Once all\n"
    "are listening it says so on standard error.\n"
    "  can0 can1 are the channels of adapter 0, can2 can3 those of adapter 1 ...\n"
    "Filters, comma-separated after the interface name (hex):\n"
    "  ID:MASK   pass when  frame_id & MASK == ID & MASK\n"
    "  ID~MASK   pass when  frame_id & MASK != ID & MASK\n"
    "  j         pass only frames that match all filters (default: any)\n"
    "  frame_id has 0x80000000 set for extended and 0x40000000 for remote frames;\n"
    "  an ID of 8 digits matches extended frames only.  Example: can0,123:7FF\n"
    "Options:\n"
    "  -t MODE             time stamps: a absolute, d delta, z from zero, A with date\n"
    "  -L                  log format: (seconds.micros) can0 123#DEADBEEF\n"
    "  -n COUNT            exit after COUNT frames\n"
    "  -T MSECS            exit when no frame arrived for MSECS milliseconds\n";

constexpr uint32_t RECEIVE_LIMIT = 64;
// The pause after a round in which no channel delivered a frame; it keeps the polling loop from
// spinning.
constexpr uint64_t IDLE_SLEEP_US = 1000;

struct DumpSettings {
    std::vector<InterfaceArg> interfaces;
    StampMode stamps = StampMode::None;
    bool logFormat = false;
    uint64_t count = 0;      // 0: no limit
    uint64_t timeoutMs = 0;  // 0: none
};

// Turns the parsed options into s before any adapter is touched. On false, why holds the whole
// message and s may be partly filled, so the caller must not use it.
bool readSettings(const Options& options, DumpSettings& s, std::string& why) {
    if (options.has("timestamp")) {
        const std::string text = options.value("timestamp");
        if (!parseStampMode(text, s.stamps, why)) {
            why = "bad time stamp mode '" + text + "': " + why;
            return false;
        }
    }
    s.logFormat = options.has("log");
    // A typed 0 is refused because 0 in the settings already stands for no limit.
    if (options.has("count") && (!parseCount(options.value("count"), s.count) || s.count == 0)) {
        why = "bad count '" + options.value("count") + "': not a positive number";
        return false;
    }
    if (options.has("timeout") && (!parseCount(options.value("timeout"), s.timeoutMs) || s.timeoutMs == 0)) {
        why = "bad timeout '" + options.value("timeout") + "': not a positive number of milliseconds";
        return false;
    }
    // A copy, so that the default interfaces can be put in place of an empty list.
    Args names = options.positionals();
    if (names.empty()) names = {"can0", "can1"};
    for (const std::string& name : names) {
        InterfaceArg arg;
        if (!parseInterfaceArg(name, arg, why)) {
            why = "bad interface '" + name + "': " + why;
            return false;
        }
        // Compares channels rather than texts, so can0 together with can0,123:7FF is refused:
        // receiveLoop reads a channel once per entry and applies only that entry's filters to what
        // it got.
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

// Writes one line per frame that passed the filters. It keeps a reference to the settings, which
// must outlive it, and the stamp column carries state from line to line, so print has to be called
// in output order.
class Printer {
public:
    explicit Printer(const DumpSettings& s) : settings_(s), column_(s.stamps, localDateTime) {
        // The longest name sets the column width: with can0 and can10 it is 5, and the fields
        // after the name line up.
        for (const InterfaceArg& arg : s.interfaces) {
            width_ = std::max(width_, interfaceName(arg.channel).size());
        }
    }

    void print(const ReceivedFrame& r, uint64_t wallUs) {
        const std::string name = interfaceName(r.channel);
        std::string line;
        // The log format bypasses the stamp column, so a -t mode has no effect together with -L.
        if (settings_.logFormat) {
            line = formatLogLine(wallUs, name, r.frame);
        } else {
            const std::string stamp = column_.next(wallUs);
            if (!stamp.empty()) line = " " + stamp;
            line += formatColumns(r.frame, name, width_);
        }
        line += '\n';
        // The result is not looked at here; stdout's error flag stays set, and receiveLoop tests
        // it once per round.
        std::fputs(line.c_str(), stdout);
    }

private:
    const DumpSettings& settings_;
    StampColumn column_;
    std::size_t width_ = 0;
};

// One line on standard error once every channel is started, so whoever
// starts a sender after the dump knows when it will be heard.
void announce(const DumpSettings& s, const CommonSettings& common) {
    // Each name brings its own leading space, which is why the format below has none after "on".
    std::string names;
    for (const InterfaceArg& arg : s.interfaces) names += " " + interfaceName(arg.channel);
    std::fprintf(stderr, "dualcan dump: listening on%s at %s\n", names.c_str(), describeTiming(common.timingKey).c_str());
}

// A frame with its converted time, so that frames from several channels can be sorted into one
// sequence.
struct Timed {
    uint64_t wallUs;
    ReceivedFrame received;
};

// Receives until a stop request, the frame count, the idle timeout, or a
// failed write to standard output. Every frame, filtered or not, goes
// through its adapter's clock.
void receiveLoop(Adapters& adapters, const DumpSettings& s) {
    Printer printer(s);
    // Keyed by device, not by channel, so both channels of an adapter are converted by the same
    // clock. An entry appears with the device's first frame.
    std::map<uint32_t, StampClock> clocks;
    std::vector<ReceivedFrame> batch;
    std::vector<Timed> shown;
    uint64_t printed = 0;
    uint64_t lastFrameUs = monotonicUs();
    while (!stopRequested()) {
        shown.clear();
        bool received = false;
        // Read once per round, before the receives, so every frame of the round is converted
        // against the same host time.
        const uint64_t now = wallClockUs();
        for (const InterfaceArg& arg : s.interfaces) {
            batch.clear();
            adapters.receive(arg.channel, batch, RECEIVE_LIMIT);
            // Taken before filtering: frames the filters hide still count as traffic and hold off
            // the idle timeout.
            received = received || !batch.empty();
            for (const ReceivedFrame& r : batch) {
                const uint64_t wall = clocks[r.channel.device].wallUs(r.stamp, now);
                if (passes(arg.filters, r.frame)) shown.push_back({wall, r});
            }
        }
        if (!received) {
            // Tested only in a round without frames. With -T 500 the loop ends once 500000 us have
            // passed since the last round that received something, or since the start if none did.
            if (s.timeoutMs != 0 && monotonicUs() - lastFrameUs >= s.timeoutMs * 1000) return;
            sleepUs(IDLE_SLEEP_US);
            continue;
        }
        lastFrameUs = monotonicUs();
        // Channels are read one after another, so their frames arrive in blocks: can0 at 10 and
        // 30, then can1 at 20, become 10, 20, 30. Equal times keep the order they were read in.
        // Sorting covers one round only; a later round can't move ahead of lines already printed.
        std::stable_sort(shown.begin(), shown.end(),
                         [](const Timed& a, const Timed& b) { return a.wallUs < b.wallUs; });
        for (const Timed& t : shown) {
            printer.print(t.received, t.wallUs);
            // Leaves only the inner loop, so the last line is still flushed below before the
            // function returns. Frames left in the round are not printed. Without a limit, printed
            // stays 0.
            if (s.count != 0 && ++printed >= s.count) break;
        }
        // One flush per round lets a reader on a pipe see the lines promptly, and a failed write
        // ends the dump instead of receiving for nobody.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return;
        if (s.count != 0 && printed >= s.count) return;
    }
}
}  // namespace

int runDump(const Args& args) {
    Options options;
    CommonSettings common;
    int exitCode = 0;
    const std::vector<OptionRule> rules = withCommonOptions(
        {{'t', "timestamp", true}, {'L', "log", false}, {'n', "count", true}, {'T', "timeout", true}});
    if (!parseCommandLine("dump", std::string(HELP) + COMMON_HELP, args, rules, options, common, exitCode)) {
        return exitCode;
    }
    DumpSettings settings;
    std::string why;
    // Bad input is reported before the host library is prepared, so a typing mistake never opens
    // an adapter.
    if (!readSettings(options, settings, why)) return report("dump", why, EXIT_BAD_INPUT);
    if (!prepareHostLibrary(common, why)) return report("dump", why, EXIT_RUN_FAILED);
    Adapters adapters;
    // Every channel must be started before announce, whose line tells others that they can begin
    // sending. One failure ends the command.
    for (const InterfaceArg& arg : settings.interfaces) {
        if (!adapters.start(arg.channel, common.timingKey, why)) return report("dump", why, EXIT_RUN_FAILED);
    }
    announce(settings, common);
    receiveLoop(adapters, settings);
    return EXIT_OK;
}

}  // namespace cli
