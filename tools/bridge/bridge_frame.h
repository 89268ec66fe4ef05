// Frames between the tool's form and the SocketCAN form (struct can_frame of
// linux/can.h): what the bridge writes into an interface and reads from it.
#pragma once

#include <linux/can.h>

#include "formats/frame.h"

namespace cli {

// The frame as written into a SocketCAN interface. Error frames of
// error_frame.h keep their classes and data bytes.
can_frame toSocketFrame(const Frame& frame);

// A frame read from an interface, as the adapter sends it. False for what a
// classic CAN bus cannot carry: error frames and lengths above 8.
bool fromSocketFrame(const can_frame& in, Frame& out);

}  // namespace cli
