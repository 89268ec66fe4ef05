// dualcan: command-line tool for two-channel USB-to-CAN adapters.
#include <cstdio>

#include "commands/commands.h"
#include "platform/platform.h"

#ifndef DUALCAN_VERSION
#define DUALCAN_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    const std::shared_ptr<CLI::App> made =
        cli::makeProgram("Command-line tool for two-channel USB-to-CAN adapters.", DUALCAN_VERSION);
    CLI::App& program = *made;
    const cli::Command commands[] = {
        cli::addInfo(program), cli::addDump(program),   cli::addSend(program),
        cli::addGen(program),  cli::addReplay(program), cli::addLoad(program),
        cli::addServe(program),
#if defined(DUALCAN_HAVE_BRIDGE)
        cli::addBridge(program),
#endif
    };
    std::string out;
    std::string err;
    const int status = cli::parseArguments(program, std::vector<std::string>(argv + 1, argv + argc), out, err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    if (status >= 0) return status;
    for (const cli::Command& c : commands) {
        if (!cli::wasParsed(*c.app)) continue;
        cli::installStopHandler();
        return c.run();
    }
    return cli::EXIT_BAD_INPUT;
}
