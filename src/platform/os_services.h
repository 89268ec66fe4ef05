// Operating-system services the library needs: threads, sleep, a tick.
#pragma once

#include <cstdint>

namespace dualcan {

using ThreadEntry = void (*)(void* argument);

// Opaque handle of a started thread; 0 when the thread could not start.
using ThreadHandle = uintptr_t;

ThreadHandle startThread(ThreadEntry entry, void* argument);

// Waits for the thread to end. Returns at once during process exit on
// platforms that end the other threads before unloading libraries.
void joinThread(ThreadHandle thread);

// Keeps this library's code mapped until the process ends, however often the
// application unloads it, for threads and callbacks that live that long: a
// host library may call our device-event routine at any time after we
// handed it over, and the Windows loader lock forbids joining at unload.
void keepLibraryLoaded();

// True at process exit on platforms that end the other threads before the
// library's destructors run (Windows): nothing is left to unblock or join.
bool threadsEndedByExit();

// Sleeps at least ms milliseconds (about 1 ms for 1, not a scheduler tick).
void sleepMs(uint32_t ms);

// Millisecond tick that wraps at 2^32.
uint32_t tickMs();

}  // namespace dualcan
