#include <cstdio>
#include <string>

#include "commands/progress.h"

namespace cli {

namespace {
constexpr uint64_t MIN_RATE_US = 200000;

// 20000 as "20,000".
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}
}  // namespace

std::string formatProgress(uint64_t frames, uint64_t total, uint64_t elapsedUs) {
    const double seconds = static_cast<double>(elapsedUs) / 1e6;
    std::string text = "sent " + grouped(frames) + (total != 0 ? " of " + grouped(total) : "") + " frames";
    char figures[64];
    // A rate over the first moments says nothing yet.
    if (elapsedUs < MIN_RATE_US) {
        std::snprintf(figures, sizeof figures, "  %.1f s", seconds);
    } else {
        std::snprintf(figures, sizeof figures, "  %.0f frames/s  %.1f s", static_cast<double>(frames) / seconds,
                      seconds);
    }
    return text + figures;
}

}  // namespace cli
