// A host library that accepts every write at once and answers every read
// with the bytes set by benchSetUplink, so only our side is measured.
#include <cstdint>
#include <cstring>

#define NOOP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
const uint8_t* uplinkBytes = nullptr;
uint32_t uplinkLength = 0;
}  // namespace

NOOP_EXPORT void benchSetUplink(const uint8_t* bytes, uint32_t length) {
    uplinkBytes = bytes;
    uplinkLength = length;
}

NOOP_EXPORT void* CH375OpenDevice(uint32_t index) { return reinterpret_cast<void*>(uintptr_t{0x1000} + index); }
NOOP_EXPORT void CH375CloseDevice(uint32_t) {}
NOOP_EXPORT int CH375SetBufUpload(uint32_t, uint32_t) { return 1; }
NOOP_EXPORT int CH375SetBufDownload(uint32_t, uint32_t) { return 1; }
NOOP_EXPORT int CH375SetDeviceNotify(uint32_t, const char*, void (*)(uint32_t)) { return 1; }
NOOP_EXPORT int CH375SetExclusive(uint32_t, uint32_t) { return 1; }
NOOP_EXPORT int CH375WriteData(uint32_t, void*, uint32_t*) { return 1; }
NOOP_EXPORT int CH375ReadData(uint32_t, void* buffer, uint32_t* ioLength) {
    const uint32_t n = uplinkLength < *ioLength ? uplinkLength : *ioLength;
    if (n != 0) std::memcpy(buffer, uplinkBytes, n);
    *ioLength = n;
    return 1;
}
NOOP_EXPORT int CH375AbortWrite(uint32_t) { return 1; }
NOOP_EXPORT int CH375AbortRead(uint32_t) { return 1; }
NOOP_EXPORT int CH375AbortInter(uint32_t) { return 1; }
