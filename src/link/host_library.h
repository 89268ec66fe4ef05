// The eleven operations of the adapter's host library, resolved at run time.
#pragma once

#include <cstdint>

#include "platform/calling_convention.h"

namespace dualcan {

// Widths, the same for 32-bit and x64 processes: every ULONG of the host
// library is uint32_t (ULONG stays 32 bits on x64), the handle and buffers
// are pointers of the process's width. Nothing here is a long or pointer-sized integer.
using DeviceNotify = void(HOST_CALL*)(uint32_t status);

// What the library relies on from a host library, beyond each entry's line:
// - Threads: any call may come from any application thread, and on one index
//   the worker's read runs at the same time as writes, aborts and the close
//   sequence of other threads; open, close and the mode calls of one index
//   never run at once (the library serialises them), but the removal
//   event's close may run beside an application's open of another session.
// - Reads and writes on a closed, never opened or removed index fail at
//   once: the worker reads a closed slot every millisecond.
// - A read may block while the device is open; CH375AbortRead and
//   CH375CloseDevice of its index end it promptly (exit relies on that).
// - The notify routine is called from a thread of the host library's own,
//   never from inside one of these calls, so it may call back into the host
//   library (ours closes devices from it). It may fire at any time after it
//   was handed over, also after the device was closed; the library keeps its
//   code mapped for that. A removal (0) of any device closes every slot.
// - Opening an index that is already open replaces the old handle; a read
//   hands back whole uplink records (ours: whole USB packets).
struct HostLibrary {
    // Handle of the opened device; all bits set on failure. Not kept.
    void*(HOST_CALL* openDevice)(uint32_t index);
    // Releases the device; result not examined.
    void(HOST_CALL* closeDevice)(uint32_t index);
    // Buffered upload mode on (1) or off (0); result not examined.
    int(HOST_CALL* setBufUpload)(uint32_t index, uint32_t enable);
    // Buffered download mode on (1) or off (0); result not examined.
    int(HOST_CALL* setBufDownload)(uint32_t index, uint32_t enable);
    // Calls notify(status) on device events; status 0 means removal.
    int(HOST_CALL* setDeviceNotify)(uint32_t index, const char* deviceId, DeviceNotify notify);
    // Claims (1) or releases (0) the device for this process.
    int(HOST_CALL* setExclusive)(uint32_t index, uint32_t exclusive);
    // Writes *ioLength bytes as one transfer; nonzero on success; count back unused.
    int(HOST_CALL* writeData)(uint32_t index, void* buffer, uint32_t* ioLength);
    // Reads up to *ioLength bytes, count delivered back (may be 0); nonzero on success.
    int(HOST_CALL* readData)(uint32_t index, void* buffer, uint32_t* ioLength);
    // Cancel pending transfers; results not examined.
    int(HOST_CALL* abortWrite)(uint32_t index);
    int(HOST_CALL* abortRead)(uint32_t index);
    int(HOST_CALL* abortInter)(uint32_t index);
};

// The resolved table, or nullptr when the host library or one of its names
// is missing; tries again on each call until it has loaded once.
const HostLibrary* loadHostLibrary();

// The table once loaded (nullptr before); what the worker and senders use.
const HostLibrary* hostLibrary();

// Handle value CH375OpenDevice returns on failure.
inline void* invalidDeviceHandle() { return reinterpret_cast<void*>(~uintptr_t{0}); }

}  // namespace dualcan
