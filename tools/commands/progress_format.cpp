/*
 * Formats the one-line summary of a send from a frame count and the elapsed time.
 */
#include <cstdio>

#include "commands/progress.h"

namespace cli {

namespace {
constexpr uint64_t MIN_RATE_US = 200000;
}

std::string formatProgress(uint64_t frames, uint64_t elapsedUs) {
    const double seconds = static_cast<double>(elapsedUs) / 1e6;
    char buf[96];
    // A rate over the first moments says nothing yet.
    if (elapsedUs < MIN_RATE_US) {
        std::snprintf(buf, sizeof buf, "sent %llu frames  %.1f s", static_cast<unsigned long long>(frames), seconds);
        return buf;
    }
    // 1234 frames in 3100000 microseconds give 398 frames/s and 3.1 s; the early return also keeps
    // the divisor above zero.
    std::snprintf(buf, sizeof buf, "sent %llu frames  %.0f frames/s  %.1f s", static_cast<unsigned long long>(frames),
                  static_cast<double>(frames) / seconds, seconds);
    return buf;
}

}  // namespace cli
