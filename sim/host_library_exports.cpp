// The eleven host-library functions the driver calls, and the test hook.
// What is exported is listed in exports.map (ELF) and exports.def (Windows,
// where the host functions are stdcall on 32 bits, under plain names).
#include <cstdint>

#include "adapter_firmware.h"
#include "background_thread.h"
#include "protocol/host_library.h"
#include "sim_control.h"
#include "sim_process.h"

using namespace dualcan::sim;

HOST_LIBRARY_EXPORT void* HOST_CALL CH375OpenDevice(uint32_t index) {
    // Any value other than all bits set is a handle; the driver does not keep it.
    if (!openAdapter(index)) return HOST_INVALID_HANDLE;
    startBackgroundThread();
    return reinterpret_cast<void*>(uintptr_t{index} + 1);
}

HOST_LIBRARY_EXPORT void HOST_CALL CH375CloseDevice(uint32_t index) { closeAdapter(index); }

HOST_LIBRARY_EXPORT int HOST_CALL CH375SetBufUpload(uint32_t index, uint32_t enable) {
    setBufferedUpload(index, enable != 0);
    return index < SIM_ADAPTERS;
}

// Writes always complete once the bus has carried the frames, buffered or not.
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetBufDownload(uint32_t index, uint32_t) { return index < SIM_ADAPTERS; }

HOST_LIBRARY_EXPORT int HOST_CALL CH375SetDeviceNotify(uint32_t index, const char*, HostNotifyRoutine notify) {
    return setRemovalNotify(index, notify);
}

// Another process can never open an adapter this one has open, so claiming it changes nothing.
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetExclusive(uint32_t index, uint32_t) { return index < SIM_ADAPTERS; }

HOST_LIBRARY_EXPORT int HOST_CALL CH375WriteData(uint32_t index, void* buffer, uint32_t* ioLength) {
    if (ioLength == nullptr) return 0;
    if (!writePacket(index, static_cast<const uint8_t*>(buffer), *ioLength)) {
        *ioLength = 0;
        return 0;
    }
    return 1;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375ReadData(uint32_t index, void* buffer, uint32_t* ioLength) {
    if (ioLength == nullptr) return 0;
    uint32_t delivered = 0;
    const bool ok = readRecords(index, static_cast<uint8_t*>(buffer), *ioLength, delivered);
    *ioLength = delivered;
    return ok ? 1 : 0;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortWrite(uint32_t index) {
    abortWrite(index);
    return index < SIM_ADAPTERS;
}

// Reads never wait long (see readRecords), and there is no interrupt endpoint:
// nothing to cancel.
HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortRead(uint32_t index) { return index < SIM_ADAPTERS; }

HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortInter(uint32_t index) { return index < SIM_ADAPTERS; }

HOST_LIBRARY_EXPORT void dualcanSimRemove(uint32_t index) { removeAdapter(index); }

HOST_LIBRARY_EXPORT const char* dualcanSimOpenFailure(void) {
    static thread_local char copy[400];
    copyOpenFailure(copy, sizeof(copy));
    return copy;
}
