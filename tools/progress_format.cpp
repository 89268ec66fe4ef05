/*
 * Turns a frame count and elapsed microseconds into one status line with the average rate.
 */
#include <cstdio>

#include "progress.h"

namespace cli {

std::string formatProgress(uint64_t frames, uint64_t elapsedUs) {
    const double seconds = static_cast<double>(elapsedUs) / 1e6;
    // Zero elapsed time gives rate 0, avoiding a division by zero.
    const double rate = elapsedUs > 0 ? static_cast<double>(frames) / seconds : 0.0;
    char buf[96];
    std::snprintf(buf, sizeof buf, "sent %llu frames  %.0f frames/s  %.1f s", static_cast<unsigned long long>(frames),
                  rate, seconds);
    return buf;
}

}  // namespace cli
