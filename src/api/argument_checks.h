// The checks that the channel functions share before touching a slot.
#pragma once

#include "device/device_table.h"

namespace dualcan {

// The slot for an open device and a channel index of 0 or 1. Otherwise
// nullptr, with ERR_NOT_OPEN or ERR_BAD_CHANNEL recorded in channel 0
// (nothing for a deviceIndex outside the table).
inline DeviceSlot* openSlotForChannel(uint32_t deviceIndex, uint32_t channelIndex) {
    DeviceSlot* slot = deviceSlot(deviceIndex);
    if (slot == nullptr) return nullptr;
    if (!slot->linkUp.load(std::memory_order_relaxed)) {
        slot->channels[0].errorInfo.setBits(ERR_NOT_OPEN);
        return nullptr;
    }
    if (channelIndex > 1) {
        slot->channels[0].errorInfo.setBits(ERR_BAD_CHANNEL);
        return nullptr;
    }
    return slot;
}

}  // namespace dualcan
