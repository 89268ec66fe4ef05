// Packets the host writes to the adapter: commands and transmit batches.
#pragma once

#include <cstdint>

#include "device/device_table.h"
#include "protocol/downlink_packets.h"

namespace dualcan {

// One frame of a transmit batch.
using BatchEntry = DownlinkFrame;

// Writes one 14-byte command packet for apiChannel. DUALCAN_LINK_OK, or
// DUALCAN_LINK_WRITE_FAILED with linkUp cleared.
uint32_t sendCommand(DeviceSlot& slot, uint32_t apiChannel, uint32_t code, const uint8_t payload[8]);

// Writes a batch of 1..15 frames as packets of up to four (n of 0 or 16 and
// more writes nothing). Stops at the first failed write, clearing linkUp.
uint32_t sendFrames(DeviceSlot& slot, const BatchEntry* batch, uint32_t n);

}  // namespace dualcan
