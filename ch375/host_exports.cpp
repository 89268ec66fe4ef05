// The eleven functions of the adapter's host library, as C exports (the
// list is in exports.map): argument checks, then the adapter table.
#include <cstdint>

#include "adapter_table.h"
#include "protocol/host_library.h"

using namespace ch375;

HOST_LIBRARY_EXPORT void* HOST_CALL CH375OpenDevice(uint32_t index) {
    // Any value but all bits set is a handle; callers pass the index, not it.
    return openAdapter(index) ? reinterpret_cast<void*>(uintptr_t{index} + 1) : HOST_INVALID_HANDLE;
}

HOST_LIBRARY_EXPORT void HOST_CALL CH375CloseDevice(uint32_t index) { closeAdapter(index); }

HOST_LIBRARY_EXPORT int HOST_CALL CH375SetBufUpload(uint32_t index, uint32_t enable) {
    const auto s = sessionAt(index);
    return s && s->setBufferedUpload(enable != 0) ? 1 : 0;
}

// Writes are synchronous either way: each returns once the adapter took it.
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetBufDownload(uint32_t index, uint32_t) {
    const auto s = sessionAt(index);
    return s && !s->gone() ? 1 : 0;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375SetDeviceNotify(uint32_t index, const char*, HostNotifyRoutine notify) {
    return setNotify(index, notify) ? 1 : 0;
}

// The claimed interface already keeps every other process out.
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetExclusive(uint32_t index, uint32_t) {
    const auto s = sessionAt(index);
    return s && !s->gone() ? 1 : 0;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375WriteData(uint32_t index, void* buffer, uint32_t* ioLength) {
    if (ioLength == nullptr) return 0;
    const auto s = sessionAt(index);
    if (!s || (buffer == nullptr && *ioLength > 0)) {
        *ioLength = 0;
        return 0;
    }
    return s->write(static_cast<const uint8_t*>(buffer), *ioLength) ? 1 : 0;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375ReadData(uint32_t index, void* buffer, uint32_t* ioLength) {
    if (ioLength == nullptr) return 0;
    const auto s = sessionAt(index);
    if (!s || (buffer == nullptr && *ioLength > 0)) {
        *ioLength = 0;
        return 0;
    }
    return s->read(static_cast<uint8_t*>(buffer), *ioLength) ? 1 : 0;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortWrite(uint32_t index) {
    const auto s = sessionAt(index);
    if (s) s->abortWrite();
    return s ? 1 : 0;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortRead(uint32_t index) {
    const auto s = sessionAt(index);
    if (s) s->abortRead();
    return s ? 1 : 0;
}

// No interrupt transfer is ever started, so there is none to cancel.
HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortInter(uint32_t index) { return sessionAt(index) ? 1 : 0; }
