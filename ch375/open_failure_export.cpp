// The library's one export beyond the eleven host library functions: why
// the last open failed, from what openAdapter found out.
#include "adapter_table.h"

extern "C" __attribute__((visibility("default"))) int dualcanUsbOpenFailure(UsbOpenFailure* out) {
    return out != nullptr && ch375::lastOpenOutcome(*out) ? 1 : 0;
}
