#include "adapter/sim_loader.h"

#include "platform/platform.h"

#ifndef DUALCAN_SIM_LIBDIR
// Has to be a string literal, since the paths below are joined from adjacent literals.
#define DUALCAN_SIM_LIBDIR "lib"
#endif
#ifndef DUALCAN_SIM_FILE_NAME
#define DUALCAN_SIM_FILE_NAME "libch375.so"
#endif

namespace cli {

namespace {
void* simulator = nullptr;  // set once, before any adapter opens
}  // namespace

std::vector<std::string> simulatorCandidates(const std::string& executableDir) {
    std::vector<std::string> paths;
    if (!executableDir.empty()) {
        paths.push_back(executableDir + "/../sim/" DUALCAN_SIM_FILE_NAME);
        paths.push_back(executableDir + "/../" DUALCAN_SIM_LIBDIR "/dualcan/" DUALCAN_SIM_FILE_NAME);
#if defined(_WIN32)
        paths.push_back(executableDir + "/sim/" DUALCAN_SIM_FILE_NAME);  // the Windows ZIP's folder
#endif
    }
#ifdef DUALCAN_SIM_BUILD_PATH
    paths.push_back(DUALCAN_SIM_BUILD_PATH);
#endif
#ifdef DUALCAN_SIM_INSTALL_PATH
    paths.push_back(DUALCAN_SIM_INSTALL_PATH);
#endif
    return paths;
}

bool loadSimulator(std::string& why) {
    const std::vector<std::string> paths = simulatorCandidates(executableDirectory());
    std::string looked;
    for (const std::string& path : paths) {
        if (!fileExists(path)) {
            // Collects the paths passed over, separated by commas, for the message when no
            // candidate exists.
            looked += (looked.empty() ? "" : ", ") + path;
            continue;
        }
        std::string loaderMessage;
        simulator = loadGlobalLibrary(path, loaderMessage);
        if (simulator != nullptr) return true;
        // A file that exists but does not load ends the search, so its loader message is reported
        // instead of being hidden by a later candidate.
        why = "simulated adapter " + path + " does not load: " + loaderMessage;
        return false;
    }
    why = "simulated adapter not found (looked for " + looked + ")";
    return false;
}

bool simulatorLoaded() { return simulator != nullptr; }

std::string simulatorOpenFailure() {
    if (simulator == nullptr) return {};
    using Text = const char* (*)();
    // The export is optional: a library without it, or one that returns null, gives the empty
    // string, and openFailure then uses its own line.
    const auto text = reinterpret_cast<Text>(librarySymbol(simulator, "dualcanSimOpenFailure"));
    const char* why = text != nullptr ? text() : nullptr;
    return why != nullptr ? why : "";
}

}  // namespace cli
