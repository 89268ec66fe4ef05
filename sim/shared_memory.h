// Named shared memory and the lock every process takes to change it: the
// part of the bus that differs between systems. shared_memory_posix.cpp keeps
// a robust process-shared mutex at the start of a shm_open object;
// shared_memory_win32.cpp uses a named file mapping and a named mutex.
#pragma once

#include <cstddef>

namespace dualcan {
namespace sim {

struct SharedMemory {
    void* bytes;  // the size bytes asked for
    void* lock;   // the system's object behind lockSharedMemory
};

// Maps size bytes of the object `name` (created zero-filled on first use) for
// the life of the process. While no other process can look, layOut runs on
// them unless valid says a process has already laid them out. False on failure.
bool mapSharedMemory(const char* name, size_t size, bool (*valid)(const void* bytes),
                     void (*layOut)(void* bytes), SharedMemory& out);

// Exclusive across processes and threads; never taken twice by one. A holder that died while it
// held the lock does not block the others; what it was changing stays as it left it.
void lockSharedMemory(SharedMemory& memory);
void unlockSharedMemory(SharedMemory& memory);

// This user in the names of shared objects: the uid on POSIX, the account
// name on Windows (characters other than letters, digits, '.', '_' and '-' as '_').
void userTag(char* out, size_t size);

}  // namespace sim
}  // namespace dualcan
