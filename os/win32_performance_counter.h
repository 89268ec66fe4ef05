// Windows only: the performance counter, a clock that never jumps and that
// every process of the machine shares, in any unit; shared by the simulator
// and the tool (header only, like win32_timer_wait.h).
#pragma once

#include <windows.h>

#include <cstdint>

namespace dualcan {
namespace os {

// The counter in units of 1 / unitsPerSecond s (1000000: microseconds).
inline uint64_t performanceCounter(uint64_t unitsPerSecond) {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const uint64_t count = static_cast<uint64_t>(c.QuadPart);
    return count / frequency * unitsPerSecond + count % frequency * unitsPerSecond / frequency;
}

}  // namespace os
}  // namespace dualcan
