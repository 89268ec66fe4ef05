// The adapter's error state as the SocketCAN error frames the bridge writes
// into an interface: the controller, no-acknowledgement and bus-error
// classes of error_frame.h, plus protocol violation for a bus error and
// bus-off from the status flags, so that candump -e and other programs read them as any
// CAN controller's.
#pragma once

#include <linux/can.h>

#include <cstdint>

#include "formats/error_frame.h"

namespace cli {

struct AdapterErrorState {
    ErrorState errors;
    bool busOff = false;
    bool operator==(const AdapterErrorState& o) const { return errors == o.errors && busOff == o.busOff; }
    bool operator!=(const AdapterErrorState& o) const { return !(*this == o); }
};

// From the library's error record and the status word of the load command
// (bus-off in its flags); statusKnown false when the adapter gave none.
AdapterErrorState adapterErrorState(uint32_t code, const uint8_t detail[4], uint16_t status, bool statusKnown);

// The error frame for the change from before to now; false when only the
// error counters changed, which is no event of its own. The counters ride in
// data bytes 6 and 7 without the counter class, which the Linux CAN tools of
// Debian 12 reject as invalid.
bool socketErrorFrame(const AdapterErrorState& before, const AdapterErrorState& now, can_frame& out);

}  // namespace cli
