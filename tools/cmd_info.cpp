// dualcan info: board information of every adapter that answers.
#include <cstdio>

#include "adapter.h"
#include "command.h"
#include "commands.h"

namespace cli {

namespace {
const char HELP[] =
    "Usage: dualcan info [options]\n"
    "Shows the board information of each adapter that answers (adapters open in\n"
    "another program do not).\n"
    "Options:\n"
    "      --simulate      use the simulated adapter instead of real hardware\n"
    "  -h, --help          show this help\n";

// The high byte goes before the point and the low byte after it, both in hexadecimal: 0x0205 gives
// "2.05". The longest result, "FF.FF", fits the buffer easily.
std::string version(uint16_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X.%02X", v >> 8, v & 0xFF);
    return buf;
}

void print(uint32_t device, const BoardSummary& b) {
    // Channel numbers run on across adapters: with two per adapter, adapter 1 starts at can2.
    const uint32_t first = device * CHANNELS_PER_ADAPTER;
    std::printf("adapter %u (can%u, can%u)\n", device, first, first + 1);
    std::printf("  type       %s\n", b.type.c_str());
    std::printf("  serial     %s\n", b.serial.c_str());
    std::printf("  channels   %u\n", b.channelCount);
    std::printf("  hardware   %s\n", version(b.hardwareVersion).c_str());
    std::printf("  firmware   %s\n", version(b.firmwareVersion).c_str());
    std::printf("  driver     %s\n", version(b.driverVersion).c_str());
    std::printf("  interface  %s\n", version(b.interfaceVersion).c_str());
}
}  // namespace

int runInfo(const Args& args) {
    Options options;
    CommonSettings common;
    int exitCode = 0;
    // Takes only these two rules, without the common options, so HELP carries its own text for
    // both.
    const std::vector<OptionRule> rules = {{0, "simulate", false}, {'h', "help", false}};
    if (!parseCommandLine("info", HELP, args, rules, options, common, exitCode)) return exitCode;
    if (!options.positionals().empty()) {
        return report("info", "unexpected argument '" + options.positionals()[0] + "'", EXIT_BAD_INPUT);
    }
    std::string why;
    if (!prepareHostLibrary(common, why)) return report("info", why, EXIT_RUN_FAILED);
    uint32_t found = 0;
    std::string firstWhy;  // adapter 0's reason, when none answers
    for (uint32_t device = 0; device < MAX_ADAPTERS; ++device) {
        // Made anew for each device, so nothing opened for one is carried over to the next.
        Adapters adapters;
        // A device that doesn't open is skipped, not treated as an error, and the scan goes on
        // because a higher number may still answer.
        if (!adapters.open(device, why)) {
            // Later failures don't replace the first reason kept, which is the one reported if
            // found stays 0.
            if (firstWhy.empty()) firstWhy = why;
            continue;
        }
        print(device, adapters.board(device));
        ++found;
    }
    if (found == 0) return report("info", firstWhy, EXIT_RUN_FAILED);
    return EXIT_OK;
}

}  // namespace cli
