// dualcan info: board information of every adapter that answers.
#include <cstdio>

#include "adapter/adapter.h"
#include "commands/command.h"
#include "commands/commands.h"

namespace cli {

namespace {
const char DETAILS[] = "Adapters open in another program do not answer.";

// The high byte prints in hex without a leading zero and the low byte as two hex digits, so 0x0209
// gives "2.09" and 0x1234 gives "12.34".
std::string version(uint16_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X.%02X", v >> 8, v & 0xFF);
    return buf;
}

void print(uint32_t device, const BoardSummary& b) {
    // Interfaces are numbered across adapters, so with two channels each adapter 1 owns can2 and
    // can3.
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

int info(const CommonOptions& given) {
    CommonSettings common;
    std::string why;
    if (!readCommonOptions(given, common, why)) return report("info", why, EXIT_BAD_INPUT);
    if (!prepareHostLibrary(common, why)) return report("info", why, EXIT_RUN_FAILED);
    uint32_t found = 0;
    std::string firstFailure;
    for (uint32_t device = 0; device < MAX_ADAPTERS; ++device) {
        Adapters adapters;
        if (!adapters.open(device, why)) {
            // Later failures can overwrite why, so the reason for adapter 0 is set aside here for
            // the case that none answers.
            if (device == 0) firstFailure = why;
            continue;
        }
        print(device, adapters.board(device));
        ++found;
    }
    // No adapter at all: why the first one did not answer says most.
    if (found == 0) {
        // A prefix test: a reason that already begins with "no adapter" is printed as it stands,
        // which avoids "no adapter answers: no adapter ...".
        const bool saysNoAdapter = firstFailure.rfind("no adapter", 0) == 0;
        return report("info", saysNoAdapter ? firstFailure : "no adapter answers: " + firstFailure, EXIT_RUN_FAILED);
    }
    return EXIT_OK;
}
}  // namespace

Command addInfo(CLI::App& program) {
    auto given = std::make_shared<CommonOptions>();
    CLI::App* app = addCommand(program, "info", "board information of each adapter that answers", DETAILS);
    addCommonOptions(*app, *given, false);
    // The lambda holds a share of the options, so they outlive addInfo and are still there when
    // parsing fills them and run reads them.
    return {app, [given] { return info(*given); }};
}

}  // namespace cli
