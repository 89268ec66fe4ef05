// The loader of the adapter's host library: its eleven operations, resolved at run time.
#pragma once

#include <cstdint>

#include "protocol/host_library.h"

namespace dualcan {

// What the library relies on from a host library, beyond each entry's line:
// - Threads: any call may come from any application thread, and on one index
//   the worker's read runs at the same time as writes, aborts and the close
//   sequence of other threads; open, close and the mode calls of one index
//   never run at once (the library serialises them), but the removal
//   event's close may run beside an application's open of another session.
// - Reads and writes on a closed, never opened or removed index fail at
//   once: after a removal or a failed link the worker keeps reading, 1 ms
//   apart, until VCI_CloseDevice or the next open shuts or reopens its gate.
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
    // Handle of the opened device; HOST_INVALID_HANDLE on failure. Not kept.
    CH375OpenDeviceFn openDevice;
    // Releases the device; result not examined.
    CH375CloseDeviceFn closeDevice;
    // Buffered upload mode on (1) or off (0); result not examined.
    CH375SetBufUploadFn setBufUpload;
    // Buffered download mode on (1) or off (0); result not examined.
    CH375SetBufDownloadFn setBufDownload;
    // Calls notify(status) on device events; status 0 means removal.
    CH375SetDeviceNotifyFn setDeviceNotify;
    // Claims (1) or releases (0) the device for this process.
    CH375SetExclusiveFn setExclusive;
    // Writes *ioLength bytes as one transfer; nonzero on success; count back unused.
    CH375WriteDataFn writeData;
    // Reads up to *ioLength bytes, count delivered back (may be 0); nonzero on success.
    CH375ReadDataFn readData;
    // Cancel pending transfers; results not examined.
    CH375AbortFn abortWrite;
    CH375AbortFn abortRead;
    CH375AbortFn abortInter;
};

// The resolved table, or nullptr when the host library or one of its names
// is missing; tries again on each call until it has loaded once.
const HostLibrary* loadHostLibrary();

// The table once loaded (nullptr before); what the worker and senders use.
const HostLibrary* hostLibrary();

}  // namespace dualcan
