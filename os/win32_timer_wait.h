// Windows only: a wait of about a given time on a high-resolution waitable
// timer, shared by the library, the simulator and the tool (header only, so
// each program keeps its own copy of this code and of its one piece of state).
// Sleep alone rounds up to the system timer period, 15.6 ms by default.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace dualcan {
namespace os {

// Waits ns nanoseconds, or until alsoEnds (an event, may be null) is set.
// False at once where the system has no high-resolution timers (before
// Windows 10 1803): the caller then waits its own coarser way.
inline bool waitOnHighResolutionTimer(uint64_t ns, HANDLE alsoEnds = nullptr) {
    static std::atomic<bool> refused{false};  // set once the system refused a timer
    if (refused.load(std::memory_order_relaxed)) return false;
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer == nullptr) {
        refused.store(true, std::memory_order_relaxed);
        return false;
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>((ns + 99) / 100);  // relative, in 100 ns units
    const bool armed = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0;
    if (armed) {
        HANDLE waitFor[2] = {timer, alsoEnds};
        WaitForMultipleObjects(alsoEnds != nullptr ? 2 : 1, waitFor, FALSE, INFINITE);
    }
    CloseHandle(timer);
    return armed;
}

}  // namespace os
}  // namespace dualcan
