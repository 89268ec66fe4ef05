// Locks that several processes on one bus contend for: the ownership of a
// simulated adapter, and the election of the process that runs the ECUs.
// They are flock locks, so the kernel drops them when their process dies.
#pragma once

namespace dualcan {
namespace sim {

// Takes the lock named by bus and suffix if no one holds it; the descriptor
// that holds it, or -1 when another holder has it.
int tryExclusiveLock(const char* bus, const char* suffix);

// Releases a lock taken by tryExclusiveLock (-1 is ignored).
void releaseLock(int fd);

}  // namespace sim
}  // namespace dualcan
