#include "library_thread.h"

#include <windows.h>

namespace dualcan {
namespace sim {

namespace {
DWORD WINAPI run(LPVOID loop) {
    reinterpret_cast<void (*)()>(loop)();
    return 0;
}
}  // namespace

bool startLibraryThread(void (*loop)()) {
    // FreeLibrary then only drops the caller's reference: the code stays
    // mapped until the process ends, and the thread with it.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&startLibraryThread), &self);
    HANDLE thread = CreateThread(nullptr, 0, run, reinterpret_cast<LPVOID>(loop), 0, nullptr);
    if (thread == nullptr) return false;
    CloseHandle(thread);
    return true;
}

bool stopping() { return false; }

}  // namespace sim
}  // namespace dualcan
