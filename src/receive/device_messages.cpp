#include "receive/device_messages.h"

#include "protocol/record_codec.h"
#include "protocol/wire_format.h"

namespace dualcan {

namespace {
struct StatusBit {
    uint8_t sourceByte;  // 0 for s0, 1 for s1
    uint8_t sourceMask;
    uint32_t codeBit;
};

// How a channel's status bytes s0 and s1 map onto its error code bits.
constexpr StatusBit STATUS_MAP[] = {
    {0, DUALCAN_MSG_STATUS_S0_ERROR_PASSIVE, DUALCAN_ERR_STATUS_ERROR_PASSIVE},
    {0, DUALCAN_MSG_STATUS_S0_ERROR_WARNING, DUALCAN_ERR_STATUS_ERROR_WARNING},
    {0, DUALCAN_MSG_STATUS_S0_BIT0, DUALCAN_ERR_STATUS_S0_BIT0},
    {0, DUALCAN_MSG_STATUS_S0_BIT1, DUALCAN_ERR_STATUS_S0_BIT1},
    {1, DUALCAN_MSG_STATUS_S1_OVERRUN, DUALCAN_ERR_STATUS_OVERRUN},
    {1, DUALCAN_MSG_STATUS_S1_BIT3, DUALCAN_ERR_STATUS_S1_BIT3},
    {1, DUALCAN_MSG_STATUS_S1_BIT1, DUALCAN_ERR_STATUS_S1_BIT1},
    {1, DUALCAN_MSG_STATUS_S1_BUS_ERROR, DUALCAN_ERR_STATUS_BUS_ERROR},
};

void applyStatus(ChannelState& ch, const ChannelStatus& status) {
    uint32_t set = 0;
    for (const StatusBit& bit : STATUS_MAP) {
        if ((bit.sourceByte == 0 ? status.s0 : status.s1) & bit.sourceMask) set |= bit.codeBit;
    }
    // Clear the status bits that are 0, then set those that are 1: two
    // single-word updates, leaving the application's bits alone.
    ch.errorInfo.clearBits(DUALCAN_ERR_STATUS_BITS & ~set);
    ch.errorInfo.setBits(set);
    ch.statusBit5.store((status.s1 & DUALCAN_MSG_STATUS_S1_BUS_OFF) != 0, std::memory_order_relaxed);
    ch.errorInfo.detail[1].store(status.receive_errors, std::memory_order_relaxed);
    ch.errorInfo.detail[2].store(status.transmit_errors, std::memory_order_relaxed);
}

void applyState(DeviceSlot& slot, const uint8_t* data) {
    if (!dualcan_state_ready(data)) return;
    const uint8_t b = data[DUALCAN_MSG_STATE_BYTE];
    if (b & DUALCAN_MSG_STATE_TRANSMIT) slot.stateBit0.store(true, std::memory_order_relaxed);
    if (b & DUALCAN_MSG_STATE_REPORTS) slot.stateBit1.store(true, std::memory_order_relaxed);
    // Release: whoever sees ready also sees the identity and state bits.
    slot.ready.store(true, std::memory_order_release);
}

void storeIdentity(DeviceSlot& slot, const RingFrame& frame) {
    const uint32_t first = identityOffset(frame.word);
    for (uint32_t i = 0; i < 8; ++i) slot.identity[first + i].store(frame.data[i], std::memory_order_relaxed);
}
}  // namespace

void handleDeviceMessage(DeviceSlot& slot, uint32_t apiChannel, const RingFrame& frame) {
    ChannelState& ch = slot.channels[apiChannel];
    switch (frame.word) {
    case DUALCAN_MSG_DETAIL_A:
        ch.errorInfo.detail[0].store(frame.data[0], std::memory_order_relaxed);
        return;
    case DUALCAN_MSG_DETAIL_B:
        ch.errorInfo.detail[3].store(frame.data[0], std::memory_order_relaxed);
        return;
    default:
        break;
    }
    if (apiChannel != 0) return;  // on channel 2 only the detail messages act
    switch (frame.word) {
    case DUALCAN_MSG_IDENTITY_LOW:
    case DUALCAN_MSG_IDENTITY_HIGH:
        storeIdentity(slot, frame);
        break;
    case DUALCAN_MSG_STATE:
        applyState(slot, frame.data);
        break;
    case DUALCAN_MSG_STATUS:
        applyStatus(slot.channels[0], statusOf(frame.data, 0));
        applyStatus(slot.channels[1], statusOf(frame.data, 1));
        break;
    default:
        break;
    }
}

}  // namespace dualcan
