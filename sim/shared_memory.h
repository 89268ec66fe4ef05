// Named shared memory and the lock every process takes to change it: the
// part of the bus that differs between systems. os/shared_memory_posix.cpp keeps
// a robust process-shared mutex at the start of a shm_open object;
// os/shared_memory_win32.cpp uses a named file mapping and a named mutex.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dualcan {
namespace sim {

struct SharedMemory {
    void* bytes;      // the size bytes asked for
    void* lock;       // the system's object behind lockSharedMemory
    intptr_t handle;  // POSIX: the object's descriptor, held with a shared flock while in use
    intptr_t owner;   // POSIX: the process that mapped it; a child forked since shares the descriptor
};

// What a process finds in an object it did not just create.
enum class Layout {
    Blank,    // all zero: no process ever finished laying it out
    Ours,     // laid out by this version of the simulator
    Foreign,  // something else: never touched, the mapping is refused
};

// Says what the bytes hold; on Foreign, why names the difference.
using InspectLayout = Layout (*)(const void* bytes, char* why, size_t whySize);

// Maps size bytes of the object `name` (created zero-filled on first use) for
// the life of the process. While no other process can look, layOut runs on a
// Blank object; a Foreign one, one of another size, or on POSIX one owned by
// another user or with a mode other than 0600 is refused with why (one line)
// and never written. False on failure.
bool mapSharedMemory(const char* name, size_t size, InspectLayout inspect, void (*layOut)(void* bytes),
                     SharedMemory& out, char* why, size_t whySize);

// At the end of the process: gives up its use of the object and, when no
// other process uses it, removes the object's name and calls removeWithIt
// (for what else belongs to it) before any other process can attach. The
// mapping itself stays valid until the process ends. A process that dies
// without it leaves the object for the next one to use or remove. In a child
// forked after the mapping it does nothing: the object is its parent's.
void leaveSharedMemory(const char* name, SharedMemory& memory, void (*removeWithIt)(const char* name));

// Exclusive across processes and threads; never taken twice by one. A holder that died while it
// held the lock does not block the others; what it was changing stays as it left it.
void lockSharedMemory(SharedMemory& memory);
void unlockSharedMemory(SharedMemory& memory);

// This user in the names of shared objects: the uid on POSIX, the account
// name on Windows (characters other than letters, digits, '.', '_' and '-' as '_').
void userTag(char* out, size_t size);

}  // namespace sim
}  // namespace dualcan
