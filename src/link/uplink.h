// Decoding what the adapter sends: 16-byte records into stamped frames.
#pragma once

#include <cstdint>

#include "device/device_table.h"
#include "protocol/wire_format.h"

namespace dualcan {

// One read of the link (up to UPLINK_READ_SIZE bytes) decoded into frames,
// which must have room for UPLINK_MAX_RECORDS. count is 0 unless it succeeds.
// LINK_OK, or LINK_READ_FAILED with linkUp cleared. Worker thread only.
uint32_t parseUplink(DeviceSlot& slot, RingFrame* frames, uint32_t& count);

// The decoding step of parseUplink over bytes already read: stamps records
// from slot.clockUs, counts them for bus load and returns how many it kept.
uint32_t decodeUplink(DeviceSlot& slot, const uint8_t* bytes, uint32_t length, RingFrame* frames);

}  // namespace dualcan
