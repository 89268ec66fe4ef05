// Why a real adapter did not open, told from what the system shows about
// its USB devices (Linux: sysfs and /dev/bus/usb), in one line.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// What openFailureReason says when no USB device of ours is present.
constexpr const char* NO_ADAPTER_PLUGGED_IN = "no adapter is plugged in";

// Empty when it cannot tell (no sysfs, another system). sysRoot and devRoot
// are "/sys" and "/dev" but for tests.
std::string openFailureReason(uint32_t device, const std::string& sysRoot = "/sys",
                              const std::string& devRoot = "/dev");

}  // namespace cli
