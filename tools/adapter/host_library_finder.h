// Without --simulate: our USB host library, libch375.so, from the build
// tree or an install beside the tool, else from the loader's path; loaded
// before the first adapter opens so the driver's load by soname finds it.
#pragma once

#include <string>
#include <vector>

namespace cli {

// In the order tried: the build tree, then an install tree.
std::vector<std::string> usbHostLibraryCandidates(const std::string& executableDir);

// False, with why, when none of them nor the loader's path has it.
bool loadUsbHostLibrary(std::string& why);

// True once loadUsbHostLibrary succeeded: open failures can then be
// explained from the USB devices present.
bool usingUsbHostLibrary();

}  // namespace cli
