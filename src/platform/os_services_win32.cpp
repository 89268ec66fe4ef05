// Win32 services: threads, a 1 ms sleep, the tick, and how the library lives
// through FreeLibrary and process exit while its workers run.
//
// A receive worker runs until the process ends, and the host library keeps
// our device-event callback; neither may find this DLL unmapped. FreeLibrary
// cannot stop them: DLL_PROCESS_DETACH runs under the loader lock, and a
// thread that ends needs that lock for its DLL_THREAD_DETACH calls, so a
// join there deadlocks. A counted module reference per worker, released by
// FreeLibraryAndExitThread, does not help: while a worker holds it, the
// application's FreeLibrary never reaches DLL_PROCESS_DETACH, so nothing
// would tell the worker to leave; and at process exit the system has killed
// the worker before DLL_PROCESS_DETACH, so waiting there for a signal from
// it would hang. So the first worker pins the module instead: FreeLibrary
// then only drops the application's reference, and the code stays mapped
// until the process ends. DllMain notes the process exit, where the workers
// are already gone, and joinThread then does not wait for them.
#include "platform/os_services.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>

#include "os/win32_timer_wait.h"

namespace {
std::atomic<bool> processExiting{false};  // set once, by DllMain at process exit
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // A non-null reserved pointer at detach means ExitProcess, not FreeLibrary.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) processExiting.store(true);
    return TRUE;
}

namespace dualcan {

namespace {
struct Start {
    ThreadEntry entry;
    void* argument;
};

DWORD WINAPI runThread(LPVOID raw) {
    Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    start.entry(start.argument);
    return 0;
}

// Older systems: Sleep rounds up to the timer period, 15.6 ms by default;
// one process-wide request for 1 ms, never withdrawn, makes Sleep(1) ~1-2 ms.
// winmm is loaded only then, so that newer systems do not map it (and the
// user32 it pulls in) into every application.
void requestOneMillisecondPeriod() {
    static const bool requested = [] {
        using BeginPeriod = UINT(WINAPI*)(UINT);
        HMODULE winmm = LoadLibraryA("winmm.dll");
        auto begin = winmm == nullptr ? nullptr
                                      : reinterpret_cast<BeginPeriod>(
                                            reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
        return begin != nullptr && begin(1) == TIMERR_NOERROR;
    }();
    (void)requested;
}
}  // namespace

ThreadHandle startThread(ThreadEntry entry, void* argument) {
    auto* start = new Start{entry, argument};
    HANDLE thread = CreateThread(nullptr, 0, runThread, start, 0, nullptr);
    if (thread == nullptr) {
        delete start;
        return 0;
    }
    return reinterpret_cast<ThreadHandle>(thread);
}

void joinThread(ThreadHandle thread) {
    if (thread == 0) return;
    HANDLE handle = reinterpret_cast<HANDLE>(thread);
    if (!processExiting.load()) WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

void keepLibraryLoaded() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&keepLibraryLoaded), &self);
}

bool threadsEndedByExit() { return processExiting.load(); }

void sleepMs(uint32_t ms) {
    if (ms == 0) {
        Sleep(0);
        return;
    }
    if (os::waitOnHighResolutionTimer(uint64_t{ms} * 1000000)) return;
    requestOneMillisecondPeriod();
    Sleep(ms);
}

uint32_t tickMs() { return GetTickCount(); }

}  // namespace dualcan
