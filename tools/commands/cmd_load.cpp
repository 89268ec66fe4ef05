// dualcan load: bus load, status flags and error record of each channel,
// sampled every second.
#include <cstdio>

#include "adapter/adapter.h"
#include "arguments/bitrate.h"
#include "commands/command.h"
#include "commands/commands.h"
#include "formats/load_view.h"
#include "platform/platform.h"

namespace cli {

namespace {
const char DETAILS[] =
    "Shows, every second, the bus load of each interface (default: can0 can1) in\n"
    "percent with a bar, its status flags, its error bits as dump -e names them, and\n"
    "its transmit and receive error counters; in 80 columns, or the terminal's width\n"
    "(narrow lines name the errors shortly, then leave out the bar: the counters stay).";

struct LoadGiven {
    CommonOptions common;
    std::vector<std::string> interfaces;
    std::string count;
};

// The adapter reports a load only once a whole second has passed since the
// previous sample; a little more than a second apart keeps every sample one
// second long.
constexpr uint64_t SAMPLE_PERIOD_US = 1010000;
constexpr std::size_t DEFAULT_COLUMNS = 80;  // when the width is not known, and for logs

bool readChannels(const LoadGiven& o, std::vector<Channel>& out, std::string& why) {
    std::vector<std::string> names = o.interfaces;
    if (names.empty()) names = {"can0", "can1"};
    for (const std::string& name : names) {
        Channel ch;
        if (!parseInterfaceName(name, ch, why)) {
            why = "bad interface '" + name + "': " + why;
            return false;
        }
        for (Channel other : out) {
            if (other == ch) {
                why = "interface " + name + " given twice";
                return false;
            }
        }
        out.push_back(ch);
    }
    return true;
}

LoadSample sample(Adapters& adapters, Channel ch) {
    uint16_t word = 0;
    LoadSample s;
    if (adapters.status(ch, word)) {
        s = sampleFromStatus(word);
    } else {
        s.statusKnown = false;
    }
    const ChannelErrors e = adapters.errors(ch);
    s.errorCode = e.code;
    for (int i = 0; i < 4; ++i) s.detail[i] = e.detail[i];
    return s;
}

int load(const LoadGiven& o) {
    CommonSettings common;
    std::vector<Channel> channels;
    std::string why;
    if (!readCommonOptions(o.common, common, why) || !readChannels(o, channels, why)) {
        return report("load", why, EXIT_BAD_INPUT);
    }
    uint64_t count = 0;
    if (!o.count.empty() && (!parseCount(o.count, count) || count == 0)) {
        return report("load", "bad count '" + o.count + "': not a positive number", EXIT_BAD_INPUT);
    }
    if (!prepareHostLibrary(common, why)) return report("load", why, EXIT_RUN_FAILED);
    Adapters adapters;
    for (Channel ch : channels) {
        if (!adapters.start(ch, common.timingKey, why)) return report("load", why, EXIT_RUN_FAILED);
    }
    const bool terminal = isTerminal(Stream::Out);
    const std::string header = loadHeader(describeTiming(common.timingKey));
    if (terminal) std::printf("%s\n", header.c_str());
    for (Channel ch : channels) sample(adapters, ch);  // starts each channel's first period
    uint64_t taken = 0;
    uint64_t previous = monotonicUs();
    std::size_t shownWidth = 0;
    std::size_t shownLines = 0;
    while (!stopRequested() && (count == 0 || taken < count)) {
        sleepUntil(previous + SAMPLE_PERIOD_US);
        if (stopRequested()) break;
        previous = monotonicUs();
        std::vector<LoadRow> rows;
        for (Channel ch : channels) rows.push_back({interfaceName(ch), sample(adapters, ch)});
        for (Channel ch : channels) adapters.discardWaiting(ch.device);
        // On a terminal the block is redrawn in place: lines shorter than its
        // width never wrap, so the redraw moves up exactly as many lines as
        // it wrote. Elsewhere each sample goes below the one before.
        const std::size_t width = terminal ? terminalColumns(Stream::Out) : 0;
        const std::vector<std::string> lines = formatLoadLines(rows, width != 0 ? width : DEFAULT_COLUMNS);
        if (terminal) {
            const bool resized = taken > 0 && width != shownWidth;
            std::fputs(terminalRedraw(header, lines, shownLines, resized).c_str(), stdout);
            shownWidth = width;
            shownLines = lines.size();
        } else {
            for (const std::string& line : lines) std::printf("%s\n", line.c_str());
        }
        if (std::fflush(stdout) != 0) break;  // standard output is gone: the exit says so
        ++taken;
    }
    return EXIT_OK;
}

}  // namespace

Command addLoad(CLI::App& program) {
    auto o = std::make_shared<LoadGiven>();
    CLI::App* app = addCommand(program, "load", "bus load, status and errors per channel, every second", DETAILS);
    addOption(*app, "INTERFACE", o->interfaces, "channels to watch (default: can0 can1)", "");
    addOption(*app, "-n", o->count, "stop after COUNT samples (default: until Ctrl-C)", "COUNT");
    addCommonOptions(*app, o->common);
    return {app, [o] { return load(*o); }};
}

}  // namespace cli
