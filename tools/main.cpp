// dualcan: command-line tool for two-channel USB-to-CAN adapters.
#include <cstdio>
#include <cstring>

#include "command.h"
#include "commands.h"
#include "platform.h"

namespace {
struct Subcommand {
    const char* name;
    int (*run)(const cli::Args&);
    const char* summary;
};

constexpr Subcommand SUBCOMMANDS[] = {
    {"info", cli::runInfo, "board information of each adapter present"},
    {"dump", cli::runDump, "print received frames (columns or -L log lines)"},
    {"send", cli::runSend, "send frames: dualcan send can0 123#DEADBEEF"},
    {"gen", cli::runGen, "send generated frames"},
    {"replay", cli::runReplay, "send the frames of a log with their timing"},
    {"load", cli::runLoad, "bus load, status and errors per channel, every second"},
};

void usage(std::FILE* out) {
    std::fputs("Usage: dualcan COMMAND [options] ...\nCommands:\n", out);
    for (const Subcommand& c : SUBCOMMANDS) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fputs("Run 'dualcan COMMAND --help' for the options of each.\n", out);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return cli::EXIT_BAD_INPUT;
    }
    const char* name = argv[1];
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0 || std::strcmp(name, "help") == 0) {
        usage(stdout);
        return cli::EXIT_OK;
    }
    for (const Subcommand& c : SUBCOMMANDS) {
        if (std::strcmp(name, c.name) != 0) continue;
        cli::installStopHandler();
        return c.run(cli::Args(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "dualcan: unknown command '%s' (commands: info dump send gen replay load)\n", name);
    return cli::EXIT_BAD_INPUT;
}
