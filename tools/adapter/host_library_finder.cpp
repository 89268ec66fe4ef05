/*
 * Finds and loads the USB host library and keeps its handle, through which the library can later
 * be asked why an open failed. Files near the executable are tried first and the system loader's
 * own search path last. Loading must come before the first adapter is opened.
 */
#include "adapter/host_library_finder.h"

#include "adapter/open_failure_lines.h"
#include "platform/platform.h"
#include "protocol/host_library.h"

#ifndef DUALCAN_SIM_LIBDIR
#define DUALCAN_SIM_LIBDIR "lib"
#endif

namespace cli {

namespace {
const char HOST_LIBRARY_FILE[] = HOST_LIBRARY_NAME;
void* usbLibrary = nullptr;  // set once, before any adapter opens
}  // namespace

std::vector<std::string> usbHostLibraryCandidates(const std::string& executableDir) {
    // Without a known executable directory there is nothing to build paths from, and the search
    // goes straight to the loader's path.
    if (executableDir.empty()) return {};
    return {executableDir + "/../ch375/" + HOST_LIBRARY_FILE,
            executableDir + "/../" DUALCAN_SIM_LIBDIR "/" + HOST_LIBRARY_FILE};
}

bool loadUsbHostLibrary(std::string& why) {
#if defined(_WIN32)
    // Windows finds the chip's own CH375DLL.DLL (CH375DLL64.DLL) by module name.
    (void)why;
    return true;
#else
    std::string loader;
    for (const std::string& path : usbHostLibraryCandidates(executableDirectory())) {
        if (!fileExists(path)) continue;
        // The first file that exists decides: if it does not load, the search ends with the
        // loader's message instead of moving on to another copy.
        usbLibrary = loadGlobalLibrary(path, loader);
        if (usbLibrary == nullptr) {
            OpenFailureFacts facts;
            facts.path = path;
            facts.why = loader;
            why = openFailureLine(OpenFailureCause::HostLibraryUnloadable, facts);
            return false;
        }
        return true;
    }
    usbLibrary = loadGlobalLibrary(HOST_LIBRARY_FILE, loader);
    if (usbLibrary != nullptr) return true;
#if defined(DUALCAN_HAVE_USB_HOST_LIBRARY)
    why = openFailureLine(OpenFailureCause::HostLibraryMissing, {});
#else
    why = openFailureLine(OpenFailureCause::NoUsbSupport, {});
#endif
    return false;
#endif
}

bool usbHostOpenFailure(UsbOpenFailure& out) {
    // The handle is also null on Windows, where loadUsbHostLibrary does not set it.
    if (usbLibrary == nullptr) return false;
    const auto tell = reinterpret_cast<UsbOpenFailureFn>(librarySymbol(usbLibrary, USB_OPEN_FAILURE_SYMBOL));
    return tell != nullptr && tell(&out) == 1;
}

}  // namespace cli
