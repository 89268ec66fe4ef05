// CLOCK_MONOTONIC and nanosleep.
#include "sim_clock.h"

#include <time.h>

#include <cerrno>

namespace dualcan {
namespace sim {

uint64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * NS_PER_S + static_cast<uint64_t>(now.tv_nsec);
}

void sleepNs(uint64_t ns) {
    if (ns == 0) return;
    timespec left{static_cast<time_t>(ns / NS_PER_S), static_cast<long>(ns % NS_PER_S)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace sim
}  // namespace dualcan
