// The commands. Each adds its subcommand and options to the program and
// hands back what runs it once the command line is parsed; that returns the
// process exit code.
#pragma once

#include <functional>

#include "arguments/command_line.h"

namespace cli {

struct Command {
    CLI::App* app;
    std::function<int()> run;
};

Command addInfo(CLI::App& program);
Command addDump(CLI::App& program);
Command addSend(CLI::App& program);
Command addGen(CLI::App& program);
Command addReplay(CLI::App& program);
Command addLoad(CLI::App& program);
#if defined(DUALCAN_HAVE_BRIDGE)
Command addBridge(CLI::App& program);  // Linux only: SocketCAN
#endif

}  // namespace cli
