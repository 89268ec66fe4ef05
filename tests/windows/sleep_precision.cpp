// How long sleepMs(1) really lasts: 1000 sleeps timed one by one with
// QueryPerformanceCounter. Each must last at least 1 ms, and on average far
// less than the 15.6 ms of the default Windows timer period.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/os_services.h"

namespace {
std::vector<double> timeSleeps(void (*sleepOne)(), int count) {
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        QueryPerformanceCounter(&before);
        sleepOne();
        QueryPerformanceCounter(&after);
        ms.push_back(1000.0 * static_cast<double>(after.QuadPart - before.QuadPart) /
                     static_cast<double>(frequency.QuadPart));
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

void report(const char* what, const std::vector<double>& ms) {
    std::printf("%-14s mean %.3f ms, min %.3f, median %.3f, p99 %.3f, max %.3f\n", what, mean(ms),
                ms.front(), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
}
}  // namespace

int main() {
    const std::vector<double> ours = timeSleeps([] { dualcan::sleepMs(1); }, 1000);
    report("sleepMs(1)", ours);
    report("plain Sleep(1)", timeSleeps([] { Sleep(1); }, 200));  // for comparison only

    // A little slack below 1 ms for the resolution of the counter itself.
    const bool atLeastOne = ours.front() >= 0.95;
    const bool aboutOne = mean(ours) < 2.5;
    if (!atLeastOne) std::printf("FAIL: a sleep of 1 ms ended after %.3f ms\n", ours.front());
    if (!aboutOne) std::printf("FAIL: sleepMs(1) lasts %.3f ms on average\n", mean(ours));
    return atLeastOne && aboutOne ? 0 : 1;
}
