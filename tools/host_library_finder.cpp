/*
 * Locates and loads the USB host library and remembers in usingUsb whether that worked. Outside
 * Windows, loadUsbHostLibrary tries the paths beside the executable first and the bare file name
 * through the system's loader last. On Windows it loads nothing and the flag stays false.
 */
#include "host_library_finder.h"

#include "platform.h"

#ifndef DUALCAN_SIM_LIBDIR
#define DUALCAN_SIM_LIBDIR "lib"
#endif

namespace cli {

namespace {
#if defined(_WIN32)
const char HOST_LIBRARY_FILE[] = "CH375DLL.DLL";
#else
const char HOST_LIBRARY_FILE[] = "libch375.so";
#endif
bool usingUsb = false;
}  // namespace

std::vector<std::string> usbHostLibraryCandidates(const std::string& executableDir) {
    // Without a directory the paths would start at the file system's root.
    if (executableDir.empty()) return {};
    return {executableDir + "/../ch375/" + HOST_LIBRARY_FILE,
            executableDir + "/../" DUALCAN_SIM_LIBDIR "/" + HOST_LIBRARY_FILE};
}

bool loadUsbHostLibrary(std::string& why) {
#if defined(_WIN32)
    // Windows finds the chip's own CH375DLL.DLL by module name.
    (void)why;
    return true;
#else
    std::string loader;
    for (const std::string& path : usbHostLibraryCandidates(executableDirectory())) {
        if (!fileExists(path)) continue;
        // A candidate that exists but does not load ends the search, so the user gets the loader's
        // message for that file instead of a "not found" at the end.
        if (!loadGlobalLibrary(path, loader)) {
            why = "host library " + path + " does not load: " + loader;
            return false;
        }
        usingUsb = true;
        return true;
    }
    if (loadGlobalLibrary(HOST_LIBRARY_FILE, loader)) {
        usingUsb = true;
        return true;
    }
#if defined(DUALCAN_HAVE_USB_HOST_LIBRARY)
    why = std::string("host library ") + HOST_LIBRARY_FILE +
          " not found (install dualcan, or use --simulate for the simulated adapter)";
#else
    why = "this build has no USB support: libusb-1.0 was missing when it was configured (sudo apt-get install "
          "libusb-1.0-0-dev, then configure and build again); --simulate uses the simulated adapter";
#endif
    return false;
#endif
}

bool usingUsbHostLibrary() { return usingUsb; }

}  // namespace cli
