/*
 * Builds the one-line reason for an adapter that did not open, asking the most specific source
 * first: the simulator, then the USB host library, then whether the system can load a host library
 * at all. The load functions must have run before, since their results choose the branch.
 */
#include "open_failure.h"

#include <cstdio>
#include <cstdlib>

#include "device_match.h"
#include "host_library_finder.h"
#include "link/host_library_name.h"
#include "platform.h"
#include "sim_loader.h"
#include "usb_presence.h"

namespace cli {

namespace {
// "4348:5537 or 1A86:5537": the USB IDs an adapter is looked for by.
std::string knownIds() {
    const ch375::IdTable ids = ch375::buildIdTable(std::getenv(ch375::EXTRA_IDS_VARIABLE));
    std::string text;
    for (uint32_t i = 0; i < ids.count; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%04X:%04X", ids.ids[i].vendor, ids.ids[i].product);
        // The first ID gets no separator, the last " or " and those between ", ", so three read
        // "A, B or C". A single ID is also the last, but the test for the first wins.
        text += (i == 0 ? "" : i + 1 == ids.count ? " or " : ", ") + std::string(id);
    }
    return text;
}
}  // namespace

std::string openFailure(uint32_t device) {
    const std::string adapter = "adapter " + std::to_string(device);
    if (simulatorLoaded()) {
        const std::string why = simulatorOpenFailure();
        return why.empty() ? "simulated " + adapter + " does not answer" : why;
    }
    // Our USB host library: none plugged in, no permission, held elsewhere.
    if (usingUsbHostLibrary()) {
        const std::string why = openFailureReason(device);
        if (why == NO_ADAPTER_PLUGGED_IN) {
            return why + " (no USB device " + knownIds() + "); --simulate uses the simulated adapter";
        }
        // An empty reason falls through to the general checks below.
        if (!why.empty()) return why;
    }
    if (!libraryLoadable(HOST_LIBRARY_NAME)) {
        return "host library " HOST_LIBRARY_NAME " not found: install the adapter's USB host library, or use "
               "--simulate for the simulated adapter";
    }
    return adapter + " does not answer (not plugged in, or in use by another program); --simulate uses the "
                     "simulated adapter";
}

}  // namespace cli
