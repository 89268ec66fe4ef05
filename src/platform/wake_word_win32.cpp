// Windows: WaitOnAddress and WakeByAddressAll, found in KernelBase at the
// first wait so that the DLL imports nothing new and still loads on systems
// without them (before Windows 8); there a wait is a 1 ms nap that the
// caller's recheck turns back into polling.
#include "platform/wake_word.h"

#include <windows.h>

#include "platform/os_services.h"

namespace dualcan {

namespace {
using WaitOnAddressFn = BOOL(WINAPI*)(volatile VOID*, PVOID, SIZE_T, DWORD);
using WakeByAddressAllFn = VOID(WINAPI*)(PVOID);

struct AddressWaits {
    WaitOnAddressFn wait = nullptr;
    WakeByAddressAllFn wakeAll = nullptr;
};

template <typename Fn>
Fn lookUp(HMODULE module, const char* name) {
    return module == nullptr ? nullptr : reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const AddressWaits& addressWaits() {
    static const AddressWaits found = [] {
        AddressWaits a;
        const HMODULE kernelBase = GetModuleHandleW(L"kernelbase.dll");
        a.wait = lookUp<WaitOnAddressFn>(kernelBase, "WaitOnAddress");
        a.wakeAll = lookUp<WakeByAddressAllFn>(kernelBase, "WakeByAddressAll");
        if (a.wait == nullptr || a.wakeAll == nullptr) a = AddressWaits{};
        return a;
    }();
    return found;
}

void* address(const std::atomic<uint32_t>& word) { return const_cast<std::atomic<uint32_t>*>(&word); }
}  // namespace

bool waitOnWord(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs) {
    const AddressWaits& a = addressWaits();
    if (a.wait == nullptr) {
        if (word.load(std::memory_order_acquire) != expected) return true;
        if (timeoutMs == 0) return false;
        sleepMs(1);
        return timeoutMs > 1;
    }
    // WAIT_FOREVER is INFINITE, 0xFFFFFFFF, as well.
    if (a.wait(address(word), &expected, sizeof expected, timeoutMs)) return true;
    return GetLastError() != ERROR_TIMEOUT;
}

void wakeWordWaiters(const std::atomic<uint32_t>& word) {
    const AddressWaits& a = addressWaits();
    if (a.wakeAll != nullptr) a.wakeAll(address(word));
}

}  // namespace dualcan
