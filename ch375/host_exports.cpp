// The eleven functions of the adapter's host library, as C exports (the
// list is in exports.map): argument checks, then the adapter table.
#include <cstdint>

#include "adapter_table.h"

#define CH375_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ch375;

namespace {
void* const INVALID_HANDLE = reinterpret_cast<void*>(~uintptr_t{0});
}

CH375_EXPORT void* CH375OpenDevice(uint32_t index) {
    // Any value but all bits set is a handle; callers pass the index, not it.
    return openAdapter(index) ? reinterpret_cast<void*>(uintptr_t{index} + 1) : INVALID_HANDLE;
}

CH375_EXPORT void CH375CloseDevice(uint32_t index) { closeAdapter(index); }

CH375_EXPORT int CH375SetBufUpload(uint32_t index, uint32_t enable) {
    const auto s = sessionAt(index);
    return s && s->setBufferedUpload(enable != 0) ? 1 : 0;
}

// Writes are synchronous either way: each returns once the adapter took it.
CH375_EXPORT int CH375SetBufDownload(uint32_t index, uint32_t) {
    const auto s = sessionAt(index);
    return s && !s->gone() ? 1 : 0;
}

CH375_EXPORT int CH375SetDeviceNotify(uint32_t index, const char*, void (*notify)(uint32_t)) {
    return setNotify(index, notify) ? 1 : 0;
}

// The claimed interface already keeps every other process out.
CH375_EXPORT int CH375SetExclusive(uint32_t index, uint32_t) {
    const auto s = sessionAt(index);
    return s && !s->gone() ? 1 : 0;
}

CH375_EXPORT int CH375WriteData(uint32_t index, void* buffer, uint32_t* ioLength) {
    if (ioLength == nullptr) return 0;
    const auto s = sessionAt(index);
    if (!s || (buffer == nullptr && *ioLength > 0)) {
        *ioLength = 0;
        return 0;
    }
    return s->write(static_cast<const uint8_t*>(buffer), *ioLength) ? 1 : 0;
}

CH375_EXPORT int CH375ReadData(uint32_t index, void* buffer, uint32_t* ioLength) {
    if (ioLength == nullptr) return 0;
    const auto s = sessionAt(index);
    if (!s || (buffer == nullptr && *ioLength > 0)) {
        *ioLength = 0;
        return 0;
    }
    return s->read(static_cast<uint8_t*>(buffer), *ioLength) ? 1 : 0;
}

CH375_EXPORT int CH375AbortWrite(uint32_t index) {
    const auto s = sessionAt(index);
    if (s) s->abortWrite();
    return s ? 1 : 0;
}

CH375_EXPORT int CH375AbortRead(uint32_t index) {
    const auto s = sessionAt(index);
    if (s) s->abortRead();
    return s ? 1 : 0;
}

// No interrupt transfer is ever started, so there is none to cancel.
CH375_EXPORT int CH375AbortInter(uint32_t index) { return sessionAt(index) ? 1 : 0; }
