// Without --simulate: our USB host library, libch375.so, from the build
// tree or an install beside the tool, else from the loader's path; loaded
// before the first adapter opens so the driver's load by soname finds it.
#pragma once

#include <string>

#include "protocol/usb_open_failure.h"
#include <vector>

namespace cli {

// In the order tried: the build tree, then an install tree.
std::vector<std::string> usbHostLibraryCandidates(const std::string& executableDir);

// False, with why, when none of them nor the loader's path has it.
bool loadUsbHostLibrary(std::string& why);

// Why the loaded USB host library's last open failed, as it tells through
// its extra export; false when it has none or has not opened yet.
bool usbHostOpenFailure(UsbOpenFailure& out);

}  // namespace cli
