// A host library that accepts every write at once and answers every read
// with the bytes set by benchSetUplink, so only our side is measured.
#include <cstdint>
#include <cstring>

#include "protocol/host_library.h"

namespace {
// The pointer is kept without a copy, so the bytes must stay alive as long as reads may come.
const uint8_t* uplinkBytes = nullptr;
uint32_t uplinkLength = 0;
}  // namespace

HOST_LIBRARY_EXPORT void benchSetUplink(const uint8_t* bytes, uint32_t length) {
    uplinkBytes = bytes;
    uplinkLength = length;
}

// Adding 0x1000 keeps the handle for index 0 from being null.
HOST_LIBRARY_EXPORT void* HOST_CALL CH375OpenDevice(uint32_t index) { return reinterpret_cast<void*>(uintptr_t{0x1000} + index); }
HOST_LIBRARY_EXPORT void HOST_CALL CH375CloseDevice(uint32_t) {}
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetBufUpload(uint32_t, uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetBufDownload(uint32_t, uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetDeviceNotify(uint32_t, const char*, HostNotifyRoutine) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetExclusive(uint32_t, uint32_t) { return 1; }
// The length stays as the caller set it, so the whole write counts as accepted.
HOST_LIBRARY_EXPORT int HOST_CALL CH375WriteData(uint32_t, void*, uint32_t*) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375ReadData(uint32_t, void* buffer, uint32_t* ioLength) {
    // ioLength comes in as the room in buffer and goes out as the bytes copied: 64 set and room
    // for 16 gives 16. The next read starts at the first byte again.
    const uint32_t n = uplinkLength < *ioLength ? uplinkLength : *ioLength;
    // memcpy must not get the initial null pointer, even for zero bytes.
    if (n != 0) std::memcpy(buffer, uplinkBytes, n);
    *ioLength = n;
    return 1;
}
HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortWrite(uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortRead(uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortInter(uint32_t) { return 1; }
