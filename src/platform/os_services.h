// Operating-system services the library needs: threads, sleep, a tick.
#pragma once

#include <cstdint>

namespace dualcan {

using ThreadEntry = void (*)(void* argument);

// Opaque handle of a started thread; 0 when the thread could not start.
using ThreadHandle = uintptr_t;

ThreadHandle startThread(ThreadEntry entry, void* argument);
void joinThread(ThreadHandle thread);

// Sleeps at least ms milliseconds (about 1 ms for 1, not a scheduler tick).
void sleepMs(uint32_t ms);

// Millisecond tick that wraps at 2^32.
uint32_t tickMs();

}  // namespace dualcan
