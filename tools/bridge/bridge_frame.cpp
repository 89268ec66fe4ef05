/*
 * Converts frames between the tool's form and the kernel's can_frame in both directions, moving
 * the extended, remote and error marks between separate fields and the flag bits of can_id.
 */
#include "bridge/bridge_frame.h"

#include <linux/can/error.h>

#include <cstring>

#include "formats/error_frame.h"

namespace cli {

// The error frames of error_frame.h are the kernel's, bit for bit.
static_assert(ERROR_FRAME_FLAG == CAN_ERR_FLAG, "error flag");
// toSocketFrame copies class bits and data bytes without translating them, which is right only
// while these constants are equal.
static_assert(ERROR_CLASS_CONTROLLER == CAN_ERR_CRTL && ERROR_CLASS_NO_ACK == CAN_ERR_ACK &&
                  ERROR_CLASS_BUS_ERROR == CAN_ERR_BUSERROR && ERROR_CLASS_COUNTERS == CAN_ERR_CNT,
              "error classes");
static_assert(ERROR_RX_OVERFLOW == CAN_ERR_CRTL_RX_OVERFLOW && ERROR_RX_WARNING == CAN_ERR_CRTL_RX_WARNING &&
                  ERROR_TX_WARNING == CAN_ERR_CRTL_TX_WARNING && ERROR_RX_PASSIVE == CAN_ERR_CRTL_RX_PASSIVE &&
                  ERROR_TX_PASSIVE == CAN_ERR_CRTL_TX_PASSIVE && ERROR_ACTIVE == CAN_ERR_CRTL_ACTIVE,
              "controller states");

can_frame toSocketFrame(const Frame& frame) {
    can_frame out{};
    // Error frames are handled first, because their id holds class bits that the 11-bit mask for
    // standard frames would cut.
    if (isErrorFrame(frame)) {
        out.can_id = CAN_ERR_FLAG | (frame.id & CAN_ERR_MASK);
        out.len = CAN_ERR_DLC;
        std::memcpy(out.data, frame.data, sizeof out.data);
        return out;
    }
    if (frame.extended) {
        out.can_id = CAN_EFF_FLAG | (frame.id & CAN_EFF_MASK);
    } else {
        out.can_id = frame.id & CAN_SFF_MASK;
    }
    if (frame.remote) out.can_id |= CAN_RTR_FLAG;
    // A remote frame keeps its length code, the length it asks for.
    out.len = frame.length < MAX_DATA_LENGTH ? frame.length : MAX_DATA_LENGTH;
    std::memcpy(out.data, frame.data, payloadBytes(frame));
    return out;
}

bool fromSocketFrame(const can_frame& in, Frame& out) {
    // The length is checked before the copy below, which would otherwise run past the eight data
    // bytes. On false, out is unchanged.
    if ((in.can_id & CAN_ERR_FLAG) || in.len > CAN_MAX_DLEN) return false;
    out = Frame{};
    out.extended = (in.can_id & CAN_EFF_FLAG) != 0;
    out.remote = (in.can_id & CAN_RTR_FLAG) != 0;
    // The flag chooses the mask: can_id 0x80000123 is extended with id 0x123, and 0x123 without
    // the flag is a standard frame.
    out.id = in.can_id & (out.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    out.length = in.len;
    if (!out.remote) std::memcpy(out.data, in.data, in.len);
    return true;
}

}  // namespace cli
