// dualcan: command-line tool for two-channel USB-to-CAN adapters.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands/command.h"
#include "commands/commands.h"
#include "platform/platform.h"

#ifndef DUALCAN_VERSION
#define DUALCAN_VERSION "unknown"
#endif

namespace {
// What is still buffered for standard output goes out; a write that failed
// turns success into failure, with one line (a command that failed has said
// why), and a reader that went away ends the program as a closed pipe does.
int finish(const char* who, int status) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) cli::noteStandardOutputError(errno != 0 ? errno : EIO);
    const int error = cli::standardOutputError();
    if (error != 0 && status == cli::EXIT_OK) {
        if (cli::isClosedPipeError(error)) {
            status = cli::EXIT_READER_GONE;
        } else {
            std::fprintf(stderr, "%s: cannot write standard output: %s\n", who, std::strerror(error));
            status = cli::EXIT_RUN_FAILED;
        }
    }
    if (status != cli::EXIT_READER_GONE) return status;
    cli::endAsClosedPipe();
    return cli::EXIT_RUN_FAILED;
}
}  // namespace

int main(int argc, char** argv) {
    const std::shared_ptr<CLI::App> made =
        cli::makeProgram("Command-line tool for two-channel USB-to-CAN adapters.", DUALCAN_VERSION);
    CLI::App& program = *made;
    const cli::Command commands[] = {
        cli::addInfo(program), cli::addDump(program),   cli::addSend(program),
        cli::addGen(program),  cli::addReplay(program), cli::addLoad(program),
#if defined(DUALCAN_HAVE_BRIDGE)
        cli::addBridge(program),
#endif
    };
    std::string out;
    std::string err;
    const int status = cli::parseArguments(program, std::vector<std::string>(argv + 1, argv + argc), out, err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    if (status >= 0) return finish("dualcan", status);
    for (const cli::Command& c : commands) {
        if (!cli::wasParsed(*c.app)) continue;
        cli::installStopHandler();
        const std::string who = "dualcan " + cli::commandName(*c.app);
        return finish(who.c_str(), c.run());
    }
    return cli::EXIT_BAD_INPUT;
}
