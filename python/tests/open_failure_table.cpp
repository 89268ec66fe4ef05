// Prints the tool's line for each cause of an adapter out of reach, with the
// same facts each time (adapter 7, 3 plugged in, node /dev/bus/usb/001/002),
// then the line for each reason our USB host library can give, so that the
// python-can interface's lines can be held against the tool's:
//   cause NAME: LINE
//   usb REASON: LINE      (nothing after the colon: the general line applies)
#include <cstdio>

#include "adapter/open_failure_lines.h"

int main() {
    using cli::OpenFailureCause;
    const struct {
        OpenFailureCause cause;
        const char* name;
    } causes[] = {
        {OpenFailureCause::HostLibraryMissing, "host library missing"},
        {OpenFailureCause::SimulatorSilent, "simulator silent"},
        {OpenFailureCause::Silent, "silent"},
        {OpenFailureCause::UsbNonePlugged, "usb none plugged"},
        {OpenFailureCause::UsbBeyond, "usb beyond"},
        {OpenFailureCause::UsbNoAccess, "usb no access"},
        {OpenFailureCause::UsbBusy, "usb busy"},
        {OpenFailureCause::UsbSilent, "usb silent"},
    };
    cli::OpenFailureFacts facts;
    facts.device = 7;
    facts.present = 3;
    facts.node = "/dev/bus/usb/001/002";
    for (const auto& c : causes) std::printf("cause %s: %s\n", c.name, cli::openFailureLine(c.cause, facts).c_str());
    for (uint32_t reason = USB_OPEN_OPENED; reason <= USB_OPEN_FAILED + 1; ++reason) {
        const UsbOpenFailure failure = {7, reason, 3, 1, 2};
        std::string line;
        std::printf("usb %u: %s\n", static_cast<unsigned>(reason), cli::usbOpenFailureLine(failure, line) ? line.c_str() : "");
    }
    return 0;
}
