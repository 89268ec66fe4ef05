// Every line the tool says when it cannot reach an adapter, in one table
// (open_failure_lines.cpp), so other clients can word theirs alike.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/usb_open_failure.h"

namespace cli {

enum class OpenFailureCause {
    HostLibraryMissing,     // no USB host library beside the tool nor on the loader's path
    HostLibraryUnloadable,  // one found at path, the loader refused it (why)
    NoHostLibrary,          // the library found no host library to load
    NoUsbSupport,           // built without libusb: no USB host library of ours
    SimulatorSilent,        // the simulated adapter gave no reason
    Silent,                 // nothing more is known
    UsbNonePlugged,
    UsbBeyond,
    UsbNoAccess,
    UsbBusy,
    UsbSilent,
};

struct OpenFailureFacts {
    uint32_t device = 0;
    uint32_t present = 0;  // adapters plugged in
    std::string node;      // the device node, "/dev/bus/usb/001/002"
    std::string path;      // a host library's file
    std::string why;       // the loader's message
};

std::string openFailureLine(OpenFailureCause cause, const OpenFailureFacts& facts);

// The line for what our USB host library found out; false when that says
// no more than the general line.
bool usbOpenFailureLine(const UsbOpenFailure& failure, std::string& line);

}  // namespace cli
