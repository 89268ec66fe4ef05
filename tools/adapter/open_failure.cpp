#include "adapter/open_failure.h"

#include "adapter/host_library_finder.h"
#include "adapter/open_failure_lines.h"
#include "adapter/sim_loader.h"
#include "platform/platform.h"
#include "protocol/host_library.h"

namespace cli {

std::string openFailure(uint32_t device) {
    OpenFailureFacts facts;
    facts.device = device;
    if (simulatorLoaded()) {
        const std::string why = simulatorOpenFailure();
        return why.empty() ? openFailureLine(OpenFailureCause::SimulatorSilent, facts) : why;
    }
    // Our USB host library tells what it found: none plugged in, no
    // permission, held elsewhere.
    UsbOpenFailure usb{};
    std::string line;
    if (usbHostOpenFailure(usb) && usb.index == device && usbOpenFailureLine(usb, line)) return line;
    if (!libraryLoadable(HOST_LIBRARY_NAME)) return openFailureLine(OpenFailureCause::NoHostLibrary, facts);
    return openFailureLine(OpenFailureCause::Silent, facts);
}

}  // namespace cli
