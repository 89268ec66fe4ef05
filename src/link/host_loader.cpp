#include "link/host_loader.h"

#include <atomic>
#include <mutex>

#include "platform/dynamic_library.h"

namespace dualcan {

namespace {
HostLibrary table;
std::atomic<const HostLibrary*> loaded{nullptr};
std::mutex loading;  // only around the one-time load, never on a frame path

template <typename Fn>
bool resolve(LibraryHandle library, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(findSymbol(library, name));
    return slot != nullptr;
}
}  // namespace

const HostLibrary* hostLibrary() { return loaded.load(std::memory_order_acquire); }

const HostLibrary* loadHostLibrary() {
    if (const HostLibrary* ready = hostLibrary()) return ready;
    std::lock_guard<std::mutex> guard(loading);
    if (const HostLibrary* ready = hostLibrary()) return ready;
    LibraryHandle library = openLibrary(HOST_LIBRARY_NAME);
    if (library == nullptr) return nullptr;
    HostLibrary t{};
    const bool complete = resolve(library, "CH375OpenDevice", t.openDevice) &&
                          resolve(library, "CH375CloseDevice", t.closeDevice) &&
                          resolve(library, "CH375SetBufUpload", t.setBufUpload) &&
                          resolve(library, "CH375SetBufDownload", t.setBufDownload) &&
                          resolve(library, "CH375SetDeviceNotify", t.setDeviceNotify) &&
                          resolve(library, "CH375SetExclusive", t.setExclusive) &&
                          resolve(library, "CH375WriteData", t.writeData) &&
                          resolve(library, "CH375ReadData", t.readData) &&
                          resolve(library, "CH375AbortWrite", t.abortWrite) &&
                          resolve(library, "CH375AbortRead", t.abortRead) &&
                          resolve(library, "CH375AbortInter", t.abortInter);
    // An incomplete library stays loaded: the loader would hand back the
    // same one on the next attempt anyway.
    if (!complete) return nullptr;
    table = t;
    loaded.store(&table, std::memory_order_release);
    return &table;
}

}  // namespace dualcan
