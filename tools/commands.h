// The subcommands; each takes the arguments after its name and returns the
// process exit code.
#pragma once

#include <string>
#include <vector>

namespace cli {

using Args = std::vector<std::string>;

int runInfo(const Args& args);
int runDump(const Args& args);
int runSend(const Args& args);
int runGen(const Args& args);
int runReplay(const Args& args);
int runLoad(const Args& args);

}  // namespace cli
