// dualcan-extcap: the adapters' channels as Wireshark capture interfaces,
// in Wireshark's extcap protocol. Wireshark runs it from its extcap folder:
// to list the interfaces, their link type and options, to check a capture
// filter, and to capture into a FIFO it reads.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "adapter/host_library_finder.h"
#include "adapter/sim_loader.h"
#include "extcap/capture.h"
#include "extcap/capture_filter.h"
#include "extcap/extcap_arguments.h"
#include "extcap/extcap_sentences.h"
#include "arguments/bitrate.h"
#include "platform/platform.h"

#ifndef DUALCAN_VERSION
#define DUALCAN_VERSION "unknown"
#endif

namespace {
using namespace cli;
using namespace cli::extcap;

constexpr uint32_t SIMULATED_ADAPTERS = 2;

bool simulateFromEnvironment() {
    const char* env = std::getenv("DUALCAN_SIMULATE");
    const std::string v = env != nullptr ? env : "";
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

// Every adapter that answers, opened and closed again; the simulated
// adapter's as well when asked for. None at all is no failure: Wireshark
// then lists no interface of ours.
std::vector<FoundAdapter> findAdapters(bool simulate) {
    std::vector<FoundAdapter> found;
    std::string why;
    const bool loaded = simulate ? loadSimulator(why) : loadUsbHostLibrary(why);
    if (!loaded) return found;
    const uint32_t count = simulate ? SIMULATED_ADAPTERS : MAX_ADAPTERS;
    for (uint32_t device = 0; device < count; ++device) {
        Adapters adapters;
        if (!adapters.open(device, why)) continue;
        found.push_back({device, adapters.board(device).serial, simulate});
    }
    return found;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "dualcan-extcap: %s\n", why.c_str());
    return 1;
}

int run(const Arguments& a) {
    switch (a.request) {
    case Request::Version:
        std::fputs(versionSentence(DUALCAN_VERSION).c_str(), stdout);
        return 0;
    case Request::Interfaces:
        // One host library per process: the simulated adapter replaces the USB one.
        std::fputs(interfaceSentences(DUALCAN_VERSION, findAdapters(a.simulate || simulateFromEnvironment())).c_str(),
                   stdout);
        return 0;
    default: break;
    }
    InterfaceId id;
    std::string why;
    if (!parseInterfaceValue(a.interface, id, why)) {
        extcap::releaseFifo(a.fifo);
        return fail("interface '" + a.interface + "': " + why);
    }
    FilterSet filter;
    const bool filterOk = parseCaptureFilter(a.captureFilter, filter, why);
    switch (a.request) {
    // These answer without touching an adapter: Wireshark asks them of every
    // interface at once, and while another of ours captures.
    case Request::Dlts: std::fputs(dltSentences().c_str(), stdout); return 0;
    case Request::Config: std::fputs(configSentences().c_str(), stdout); return 0;
    case Request::CheckFilter:
        // Wireshark shows whatever is printed as the filter's fault.
        if (!filterOk) std::printf("%s\n", why.c_str());
        return 0;
    default: break;
    }
    CaptureSettings s;
    s.interface = id;
    s.timingKey = DEFAULT_TIMING_KEY;
    bool settingsOk = filterOk;
    if (!filterOk) why = "capture filter: " + why;
    if (settingsOk && !a.timingKey.empty()) {
        settingsOk = parseTimingKey(a.timingKey, s.timingKey, why);
        if (!settingsOk) why = "custom timing '" + a.timingKey + "': " + why;
    } else if (settingsOk && !a.bitRate.empty()) {
        settingsOk = parseBitRate(a.bitRate, s.timingKey, why);
        if (!settingsOk) why = "bit rate '" + a.bitRate + "': " + why;
    }
    if (!settingsOk) {
        extcap::releaseFifo(a.fifo);
        return fail(why);
    }
    s.listenOnly = a.listenOnly;
    s.errorFrames = a.errorFrames;
    s.filter = std::move(filter);
    s.fifo = a.fifo;
    s.controlIn = a.controlIn;
    s.controlOut = a.controlOut;
    return capture(s, "dualcan-extcap " DUALCAN_VERSION);
}
}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    std::string why;
    if (!parseArguments(std::vector<std::string>(argv + 1, argv + argc), a, why)) return fail(why);
    installStopHandler();
    setBinaryOutput();  // Windows: the sentences end in \n alone, as Wireshark reads them
    return run(a);
}
