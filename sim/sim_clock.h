// The simulator's one time source: the monotonic clock in nanoseconds, shared
// by every process on the machine, so bus times compare across processes.
#pragma once

#include <cstdint>

namespace dualcan {
namespace sim {

uint64_t nowNs();

// Sleeps for ns nanoseconds (0 returns at once).
void sleepNs(uint64_t ns);

constexpr uint64_t NS_PER_US = 1000;
constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t NS_PER_S = 1000000000;

}  // namespace sim
}  // namespace dualcan
