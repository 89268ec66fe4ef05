/*
 * Carries a subcommand from raw arguments to a loaded host library. The common option rules are
 * appended to the command's own, parseCommandLine checks the arguments against them and fills
 * CommonSettings, and prepareHostLibrary then picks the library from those settings. Bad input
 * becomes one line on standard error plus an exit code for the caller to return.
 */
#include "command.h"

#include <algorithm>
#include <cstdio>

#include "bitrate.h"
#include "hex.h"
#include "host_library_finder.h"
#include "platform.h"
#include "sim_loader.h"

namespace cli {

const char COMMON_HELP[] =
    "  -b, --bitrate RATE  bit rate: 1M 800k 675k 500k 400k 250k 200k 125k 100k\n"
    "                      80k 50k 40k 20k 10k 5k, or bits/s (default 500k)\n"
    "      --btr KEY       raw timing key, timing high byte then low (0x001C)\n"
    "      --simulate      use the simulated adapter instead of real hardware\n"
    "  -h, --help          show this help\n";

std::vector<OptionRule> withCommonOptions(std::vector<OptionRule> own) {
    own.push_back({'b', "bitrate", true});
    own.push_back({0, "btr", true});
    own.push_back({0, "simulate", false});
    own.push_back({'h', "help", false});
    return own;
}

int report(const char* command, const std::string& message, int code) {
    std::fprintf(stderr, "dualcan %s: %s\n", command, message.c_str());
    return code;
}

namespace {
// The default key is set first, so it stands when neither option is given. On failure the parser's
// reason in why is wrapped with the text the user typed.
bool readTiming(const Options& options, uint16_t& key, std::string& why) {
    key = DEFAULT_TIMING_KEY;
    if (options.has("bitrate") && options.has("btr")) {
        why = "give either --bitrate or --btr, not both";
        return false;
    }
    if (options.has("btr")) {
        const std::string text = options.value("btr");
        if (parseTimingKey(text, key, why)) return true;
        why = "bad timing key '" + text + "': " + why;
        return false;
    }
    if (options.has("bitrate")) {
        const std::string text = options.value("bitrate");
        if (parseBitRate(text, key, why)) return true;
        why = "bad bit rate '" + text + "': " + why;
        return false;
    }
    return true;
}
}  // namespace

bool parseCommandLine(const char* command, const std::string& help, const std::vector<std::string>& args,
                      const std::vector<OptionRule>& rules, Options& options, CommonSettings& common,
                      int& exitCode) {
    std::string why;
    if (!options.parse(args, rules, why)) {
        exitCode = report(command, why + " (see dualcan " + command + " --help)", EXIT_BAD_INPUT);
        return false;
    }
    // Checked before the timing, so --help still works beside a bad bit rate.
    if (options.has("help")) {
        std::fputs(help.c_str(), stdout);
        exitCode = EXIT_OK;
        return false;
    }
    if (!readTiming(options, common.timingKey, why)) {
        exitCode = report(command, why, EXIT_BAD_INPUT);
        return false;
    }
    common.simulate = options.has("simulate");
    return true;
}

bool prepareHostLibrary(const CommonSettings& common, std::string& why) {
    return common.simulate ? loadSimulator(why) : loadUsbHostLibrary(why);
}

bool parseCount(const std::string& text, uint64_t& value) { return parseDecimal(text, value); }

void sleepUntil(uint64_t deadlineUs) {
    constexpr uint64_t SLICE_US = 100000;  // a stop is noticed within this
    // Testing now < deadlineUs first keeps the unsigned subtraction from wrapping. A deadline
    // 250000 us away is slept as 100000, 100000 and about 50000.
    for (uint64_t now = monotonicUs(); now < deadlineUs && !stopRequested(); now = monotonicUs()) {
        sleepUs(std::min(deadlineUs - now, SLICE_US));
    }
}

}  // namespace cli
