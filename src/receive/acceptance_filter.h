// Software acceptance filters of a channel: identifier range, code/mask.
#pragma once

#include "device/device_table.h"
#include "protocol/wire_format.h"

namespace dualcan {

namespace filter_masks {
constexpr uint32_t COMPARE_EXTENDED = 0xFFFFFFFCu;
constexpr uint32_t COMPARE_STANDARD = 0xFFE00000u;
}  // namespace filter_masks

// Whether a data frame passes API channel apiChannel's filters. Reads the
// settings and changes nothing. Inline: the worker asks for every data frame.
//
// The range filter, when enabled, alone decides: the frame's format must
// equal extendedFormat and firstId <= id <= lastId.
//
// Otherwise, with filterMode 1, the frame is matched through its filter word:
// base = id << 1 | rtr; extended frames put base in bits 2..31 (identifier in
// 3..31, remote in 2), standard frames in bits 20..31 (identifier in 21..31,
// remote in 20). Within the compare mask (0xFFFFFFFC extended, 0xFFE00000
// standard) the word must have 1 where mustBeOne has 1 and 0 where
// mustBeZero has 1. So standard frames match on their 11 identifier bits,
// extended frames on 29 identifier bits and the remote flag.
inline bool passesFilter(const DeviceSlot& slot, uint32_t apiChannel, const RingFrame& frame) {
    const ChannelState& ch = slot.channels[apiChannel];
    const uint32_t id = frame.word & DUALCAN_ID_MASK;
    const uint32_t ext = (frame.word & DUALCAN_ID_EXTENDED) ? 1 : 0;
    if (ch.rangeEnabled.load(std::memory_order_relaxed)) {
        return ext == ch.range.extendedFormat.load(std::memory_order_relaxed) &&
               ch.range.firstId.load(std::memory_order_relaxed) <= id &&
               id <= ch.range.lastId.load(std::memory_order_relaxed);
    }
    if (ch.filterMode.load(std::memory_order_relaxed) != 1) return true;
    const uint32_t rtr = (frame.info & DUALCAN_INFO_REMOTE) ? 1 : 0;
    const uint32_t base = (id << 1) | rtr;
    const uint32_t word = ext ? base << 2 : base << 20;
    const uint32_t compare = ext ? filter_masks::COMPARE_EXTENDED : filter_masks::COMPARE_STANDARD;
    const uint32_t one = ch.mustBeOne.load(std::memory_order_relaxed) & compare;
    const uint32_t zero = ch.mustBeZero.load(std::memory_order_relaxed) & compare;
    return (word & one) == one && (~word & zero) == zero;
}

}  // namespace dualcan
