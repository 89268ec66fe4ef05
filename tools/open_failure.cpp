#include "open_failure.h"

#include "host_library_finder.h"
#include "platform.h"
#include "protocol/host_library.h"
#include "sim_loader.h"
#include "usb_presence.h"

namespace cli {

std::string openFailure(uint32_t device) {
    const std::string adapter = "adapter " + std::to_string(device);
    if (simulatorLoaded()) {
        const std::string why = simulatorOpenFailure();
        return why.empty() ? "simulated " + adapter + " does not answer" : why;
    }
    // Our USB host library: none plugged in, no permission, held elsewhere.
    if (usingUsbHostLibrary()) {
        const std::string why = openFailureReason(device);
        if (!why.empty()) return why;
    }
    if (!libraryLoadable(HOST_LIBRARY_NAME)) {
        return "host library " HOST_LIBRARY_NAME " not found: install the adapter's USB host library, or use "
               "--simulate for the simulated adapter";
    }
    return adapter + " does not answer (not connected, or in use by another program)";
}

}  // namespace cli
