#include "commands/command.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "adapter/host_library_finder.h"
#include "adapter/sim_loader.h"
#include "formats/hex.h"
#include "platform/platform.h"

namespace cli {

int report(const char* command, const std::string& message, int code) {
    std::fprintf(stderr, "dualcan %s: %s\n", command, message.c_str());
    return code;
}

bool prepareHostLibrary(const CommonSettings& common, std::string& why) {
    return common.simulate ? loadSimulator(why) : loadUsbHostLibrary(why);
}

bool parseCount(const std::string& text, uint64_t& value) { return parseDecimal(text, value); }

bool parseMilliseconds(const std::string& text, uint64_t& us) {
    char* end = nullptr;
    const double ms = std::strtod(text.c_str(), &end);
    // strtod must consume the whole text, which refuses "5x"; isfinite refuses "inf" and "nan".
    // "0.5" passes and becomes 500.
    if (text.empty() || *end != '\0' || !std::isfinite(ms) || ms < 0 || ms > 3.6e6) return false;
    us = static_cast<uint64_t>(std::llround(ms * 1000.0));
    return true;
}

void sleepUntil(uint64_t deadlineUs) {
    constexpr uint64_t SLICE_US = 100000;  // a stop is noticed within this
    for (uint64_t now = monotonicUs(); now < deadlineUs && !stopRequested(); now = monotonicUs()) {
        // Sleeping in slices of at most 100 ms lets the loop test stopRequested during a long
        // wait.
        sleepUs(std::min(deadlineUs - now, SLICE_US));
    }
}

namespace {
int firstStandardOutputError = 0;
}

void noteStandardOutputError(int error) {
    if (firstStandardOutputError == 0) firstStandardOutputError = error;
}

int standardOutputError() { return firstStandardOutputError; }

}  // namespace cli
