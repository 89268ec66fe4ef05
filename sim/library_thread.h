// Starting the simulator's thread, and making sure it never runs code of an
// unloaded library. os/library_thread_posix.cpp stops and joins it when the
// library is unloaded. os/library_thread_win32.cpp pins the library in the
// process instead: a join in DLL_PROCESS_DETACH would wait for a thread that
// needs the loader lock to end, and at process exit the system has already
// ended the thread.
#pragma once

namespace dualcan {
namespace sim {

// Runs loop on a thread of its own; loop returns once stopping() is true.
// False when the thread could not be started.
bool startLibraryThread(void (*loop)());

bool stopping();

}  // namespace sim
}  // namespace dualcan
