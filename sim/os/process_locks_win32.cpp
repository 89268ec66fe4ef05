// LockFileEx on a file of its own, %TEMP%\<bus object name>.lock. A named
// mutex would not do: its owner is the thread that took it, and an adapter
// is opened and closed on whatever threads the application uses.
#include "process_locks.h"

#include <windows.h>

#include <cstdio>

#include "shared_bus.h"

namespace dualcan {
namespace sim {

ProcessLock tryExclusiveLock(const char* bus, const char* suffix) {
    char directory[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof(directory), directory);
    if (length == 0 || length >= sizeof(directory)) return NO_LOCK;
    char name[160];
    busObjectName(bus, suffix, name, sizeof(name));
    char path[MAX_PATH + 200];
    std::snprintf(path, sizeof(path), "%s%s.lock", directory, name);
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return NO_LOCK;
    OVERLAPPED at{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) == 0) {
        CloseHandle(file);
        return NO_LOCK;
    }
    return reinterpret_cast<ProcessLock>(file);
}

void releaseLock(ProcessLock lock) {
    if (lock == NO_LOCK) return;
    HANDLE file = reinterpret_cast<HANDLE>(lock);
    OVERLAPPED at{};
    UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
}

// The lock files stay in %TEMP%: deleting one that another process is just
// opening could hand the same adapter to two processes.
void removeLockObject(const char*, const char*) {}

}  // namespace sim
}  // namespace dualcan
