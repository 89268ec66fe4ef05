// The performance counter, which every process of the machine shares, and
// waits on a high-resolution timer: Sleep alone rounds up to the system
// timer period, 15.6 ms by default, far longer than a frame on the bus.
#include "sim_clock.h"

#include <windows.h>

#include "os/win32_performance_counter.h"
#include "os/win32_timer_wait.h"

namespace dualcan {
namespace sim {

uint64_t nowNs() { return os::performanceCounter(NS_PER_S); }

void sleepNs(uint64_t ns) {
    if (ns == 0) return;
    if (os::waitOnHighResolutionTimer(ns)) return;
    Sleep(static_cast<DWORD>((ns + NS_PER_MS - 1) / NS_PER_MS));
}

}  // namespace sim
}  // namespace dualcan
