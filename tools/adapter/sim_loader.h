// --simulate: loads the simulated adapter's host library by full path before
// the first adapter is opened, so the library's load of "libch375.so" by
// soname (of "CH375DLL.DLL", on x64 "CH375DLL64.DLL", by module name on
// Windows) finds it instead of a real one.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Where the simulated adapter may be, in the order tried: beside the tool in
// the build tree, in the install tree, in sim/ beside the tool (Windows ZIP),
// where this build put it, then where its install puts it (for programs
// installed elsewhere than the tool, such as the Wireshark extcap).
std::vector<std::string> simulatorCandidates(const std::string& executableDir);

bool loadSimulator(std::string& why);

// Whether loadSimulator succeeded in this process.
bool simulatorLoaded();

// Why the simulator's last adapter open failed, in its words ("" when it
// gives none).
std::string simulatorOpenFailure();

}  // namespace cli
