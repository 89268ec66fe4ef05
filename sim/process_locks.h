// Locks that several processes on one bus contend for: the ownership of a
// simulated adapter, and the election of the process that runs the ECUs.
// They belong to the process, not to a thread, and the system drops them when
// their process dies: flock on POSIX, LockFileEx on Windows.
#pragma once

#include <cstdint>

namespace dualcan {
namespace sim {

// A held lock: a descriptor on POSIX, a file handle on Windows.
using ProcessLock = intptr_t;
constexpr ProcessLock NO_LOCK = -1;

// Takes the lock named by bus and suffix if no one holds it; NO_LOCK when
// another holder has it.
ProcessLock tryExclusiveLock(const char* bus, const char* suffix);

// Releases a lock taken by tryExclusiveLock (NO_LOCK is ignored).
void releaseLock(ProcessLock lock);

// Removes the object behind the locks of a bus whose shared object is
// busObject, as the last process leaves it (nothing on Windows).
void removeLockObject(const char* busObject, const char* suffix);

}  // namespace sim
}  // namespace dualcan
