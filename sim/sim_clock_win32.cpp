// The performance counter, which every process of the machine shares, and
// waits on a high-resolution timer: Sleep alone rounds up to the system
// timer period, 15.6 ms by default, far longer than a frame on the bus.
#include "sim_clock.h"

#include <windows.h>

#include <atomic>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace dualcan {
namespace sim {

namespace {
uint64_t counterFrequency() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    return frequency;
}

// Cleared once the system refuses high-resolution timers (before Windows 10 1803).
std::atomic<bool> highResolutionTimers{true};

bool waitOnTimer(uint64_t ns) {
    if (!highResolutionTimers.load(std::memory_order_relaxed)) return false;
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer == nullptr) {
        highResolutionTimers.store(false, std::memory_order_relaxed);
        return false;
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>((ns + 99) / 100);  // relative, in 100 ns units
    const bool armed = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0;
    if (armed) WaitForSingleObject(timer, INFINITE);
    CloseHandle(timer);
    return armed;
}
}  // namespace

uint64_t nowNs() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const uint64_t count = static_cast<uint64_t>(c.QuadPart);
    const uint64_t f = counterFrequency();
    return count / f * NS_PER_S + count % f * NS_PER_S / f;
}

void sleepNs(uint64_t ns) {
    if (ns == 0) return;
    if (waitOnTimer(ns)) return;
    Sleep(static_cast<DWORD>((ns + NS_PER_MS - 1) / NS_PER_MS));
}

}  // namespace sim
}  // namespace dualcan
