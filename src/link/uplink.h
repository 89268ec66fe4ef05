// Reading what the adapter sends and applying it to the slot.
#pragma once

#include <cstdint>

#include "device/device_table.h"
#include "protocol/wire_format.h"

namespace dualcan {

// One read of the link (up to DUALCAN_UPLINK_READ_SIZE bytes) decoded into frames,
// which must have room for DUALCAN_UPLINK_MAX_RECORDS. count is 0 unless it succeeds.
// DUALCAN_LINK_OK, or DUALCAN_LINK_READ_FAILED with linkUp cleared. Worker thread only.
uint32_t parseUplink(DeviceSlot& slot, RingFrame* frames, uint32_t& count);

// The decoding step of parseUplink over bytes already read: decodes them
// with the slot's time-stamp scheme and clock, then stores the clock after
// them and counts their frames for bus load. Returns how many it kept.
uint32_t parseRecords(DeviceSlot& slot, const uint8_t* bytes, uint32_t length, RingFrame* frames);

}  // namespace dualcan
