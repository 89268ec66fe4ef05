/*
 * Reduces the adapter's error record and status word to one comparable state, and turns the step
 * between two such states into a SocketCAN error frame.
 */
#include "bridge/bridge_error_frame.h"

#include <linux/can/error.h>

#include "bridge/bridge_frame.h"
#include "dualcan.h"

namespace cli {

AdapterErrorState adapterErrorState(uint32_t code, const uint8_t detail[4], uint16_t status, bool statusKnown) {
    AdapterErrorState s;
    s.errors = errorStateOf(code, detail);
    s.busOff = statusKnown && (status & DUALCAN_STATUS_FLAG_BUS_OFF) != 0;
    return s;
}

bool socketErrorFrame(const AdapterErrorState& before, const AdapterErrorState& now, can_frame& out) {
    can_frame f = toSocketFrame(errorFrame(before.errors, now.errors));
    f.can_id &= ~static_cast<canid_t>(CAN_ERR_CNT);
    if (f.can_id & CAN_ERR_BUSERROR) {
        // The adapter does not say which violation: type and location unspecified.
        f.can_id |= CAN_ERR_PROT;
        f.data[2] = CAN_ERR_PROT_UNSPEC;
        f.data[3] = CAN_ERR_PROT_LOC_UNSPEC;
    }
    // Bus-off is reported on its edges only: entering it, then leaving it as a restart.
    if (now.busOff && !before.busOff) f.can_id |= CAN_ERR_BUSOFF;
    if (before.busOff && !now.busOff) f.can_id |= CAN_ERR_RESTARTED;
    // CAN_ERR_MASK excludes the error flag itself, so this asks whether any class is left.
    if ((f.can_id & CAN_ERR_MASK) == 0) return false;
    out = f;
    return true;
}

}  // namespace cli
