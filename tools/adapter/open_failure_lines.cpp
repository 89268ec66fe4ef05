/*
 * Turns a cause and its facts into the one line shown to the user. The wording sits in a table of
 * patterns with named placeholders, which openFailureLine looks up by cause and fill completes.
 * usbOpenFailureLine comes before that for failures reported by the USB host library: it maps the
 * reason to a cause, gathers the facts and uses the same table.
 */
#include "adapter/open_failure_lines.h"

#include <cstdio>

#include "protocol/host_library.h"

namespace cli {

namespace {
// {n} the adapter's number, {present} how many are plugged in, {node} its
// device node, {path} a file, {why} the loader's message.
const struct {
    // Lookup key for openFailureLine; a new cause needs an entry here, or its line comes out
    // empty.
    OpenFailureCause cause;
    const char* line;
} LINES[] = {
    {OpenFailureCause::HostLibraryMissing,
     "host library " HOST_LIBRARY_NAME " not found (install dualcan, or use --simulate for the simulated adapter)"},
    {OpenFailureCause::HostLibraryUnloadable, "host library {path} does not load: {why}"},
    {OpenFailureCause::NoHostLibrary,
     "host library " HOST_LIBRARY_NAME " not found: install the adapter's USB host library, or use "
     "--simulate for the simulated adapter"},
    {OpenFailureCause::NoUsbSupport,
     "this build has no USB support: libusb-1.0 was missing when it was configured (sudo apt-get install "
     "libusb-1.0-0-dev, then configure and build again); --simulate uses the simulated adapter"},
    {OpenFailureCause::SimulatorSilent, "simulated adapter {n} does not answer"},
    {OpenFailureCause::Silent,
     "adapter {n} does not answer (not plugged in, or in use by another program); --simulate uses the simulated "
     "adapter"},
    {OpenFailureCause::UsbNonePlugged, "no adapter is plugged in; --simulate uses the simulated adapter"},
    {OpenFailureCause::UsbBeyond, "no adapter {n}: {present} plugged in (numbered from 0)"},
    {OpenFailureCause::UsbNoAccess,
     "adapter {n} is plugged in but {node} is not open to you: install the udev rule 60-dualcan-ch375.rules and "
     "join the group plugdev"},
    {OpenFailureCause::UsbBusy, "adapter {n} is held by another process"},
    {OpenFailureCause::UsbSilent, "adapter {n} is plugged in but does not answer"},
};

// Replaces the placeholders one field after another. With device 2 and present 1, "no adapter {n}:
// {present} plugged in" becomes "no adapter 2: 1 plugged in".
std::string fill(const char* pattern, const OpenFailureFacts& f) {
    const struct {
        const char* name;
        std::string value;
    } fields[] = {{"{n}", std::to_string(f.device)},
                  {"{present}", std::to_string(f.present)},
                  {"{node}", f.node},
                  {"{path}", f.path},
                  {"{why}", f.why}};
    std::string line = pattern;
    for (const auto& field : fields) {
        const std::string name = field.name;
        // The search resumes behind the inserted value, so a value that contains its own
        // placeholder cannot make this loop run forever.
        for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + field.value.size())) {
            line.replace(at, name.size(), field.value);
        }
    }
    return line;
}
}  // namespace

std::string openFailureLine(OpenFailureCause cause, const OpenFailureFacts& facts) {
    for (const auto& entry : LINES) {
        if (entry.cause == cause) return fill(entry.line, facts);
    }
    return {};
}

bool usbOpenFailureLine(const UsbOpenFailure& failure, std::string& line) {
    OpenFailureCause cause;
    switch (failure.reason) {
    case USB_OPEN_NONE_PLUGGED: cause = OpenFailureCause::UsbNonePlugged; break;
    case USB_OPEN_BEYOND: cause = OpenFailureCause::UsbBeyond; break;
    case USB_OPEN_NO_ACCESS: cause = OpenFailureCause::UsbNoAccess; break;
    case USB_OPEN_BUSY: cause = OpenFailureCause::UsbBusy; break;
    case USB_OPEN_OPENED:  // opened, and then the adapter did not identify itself
    case USB_OPEN_FAILED: cause = OpenFailureCause::UsbSilent; break;
    // Returning false leaves line untouched, and the caller goes on to a more general cause.
    default: return false;  // USB_OPEN_NO_USB, or a reason this tool does not know
    }
    OpenFailureFacts facts;
    facts.device = failure.index;
    facts.present = failure.present;
    // Two 32-bit numbers of ten digits each make 34 characters with the fixed text, so 40 bytes
    // are enough.
    char node[40];
    // Both numbers are padded to three digits, as the device nodes are named: bus 1, address 7
    // gives /dev/bus/usb/001/007. The node is filled in for each cause, but shows only where the
    // pattern has {node}.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(failure.bus),
                  static_cast<unsigned>(failure.address));
    facts.node = node;
    line = openFailureLine(cause, facts);
    return true;
}

}  // namespace cli
