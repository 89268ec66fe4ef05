// VCI_InitCAN, VCI_SetReference, VCI_StartCAN and VCI_ResetCAN.
#include "api/adapter_waits.h"
#include "api/argument_checks.h"
#include "api/timing_tables.h"
#include "link/downlink.h"
#include "platform/os_services.h"
#include "protocol/byte_order.h"
#include "protocol/downlink_packets.h"
#include "protocol/timing_table.h"
#include "protocol/wire_format.h"

using namespace dualcan;

namespace {
constexpr uint8_t ZERO_PAYLOAD[8] = {};


// Both values come from one table row, but they are two separate stores, so another thread can
// briefly see the new capacity beside the old code. VCI_InitCAN doesn't use this helper because it
// sends its command between the two stores.
void storeTiming(ChannelState& ch, Timing timing) {
    ch.frameCapacity.store(timing.frameCapacity, std::memory_order_relaxed);
    ch.timingCode.store(timing.code, std::memory_order_relaxed);
}
}  // namespace

// Records the channel's mode, acceptance filter and timing, then sends the init command. The mode
// and timing only reach the adapter when VCI_StartCAN reads them back from the channel. An open
// doesn't reset them, so they carry over into the next session.
extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_InitCAN(uint32_t deviceType, uint32_t deviceIndex,
                                                         uint32_t channelIndex, const InitConfig* config) {
    DeviceSlot* slot = openSlotForChannel(deviceIndex, channelIndex);
    if (slot == nullptr) return 0;
    // These two types succeed before config is looked at: nothing is stored or sent, and even a
    // null config returns 1.
    if (deviceType == DUALCAN_DEVICE_TYPE_NO_INIT_A || deviceType == DUALCAN_DEVICE_TYPE_NO_INIT_B) return 1;
    if (config == nullptr) return 0;
    ChannelState& ch = slot->channels[channelIndex];
    // Each setting is stored whole: other threads may configure or start
    // the same channel at the same time.
    const InitConfig c = *config;
    ch.workMode.store(c.workMode, std::memory_order_relaxed);
    // A bit set in acceptMask is "don't care" and lands in neither word. For the low four bits,
    // code 0101 with mask 0011 gives mustBeOne 0100 and mustBeZero 1000.
    ch.mustBeZero.store(~c.acceptCode & ~c.acceptMask, std::memory_order_relaxed);
    ch.filterMode.store(c.filterMode, std::memory_order_relaxed);
    ch.mustBeOne.store(c.acceptCode & ~c.acceptMask, std::memory_order_relaxed);
    // High byte first: timingHigh 0x1C and timingLow 0x03 make the key 0x1C03.
    const Timing timing = timingFromKey(c.timingHigh * 256u + c.timingLow);
    ch.frameCapacity.store(timing.frameCapacity, std::memory_order_relaxed);
    // A failed write is recorded on channel 0, whichever channel was meant, and doesn't change the
    // return value; VCI_StartCAN, by contrast, returns 0.
    if (sendCommand(*slot, channelIndex, DUALCAN_CMD_CHANNEL_INIT, ZERO_PAYLOAD) != DUALCAN_LINK_OK) {
        slot->channels[0].errorInfo.setBits(ERR_WRITE_FAILED);
    }
    ch.timingCode.store(timing.code, std::memory_order_relaxed);
    sleepMs(CHANNEL_COMMAND_MS);
    return 1;
}

// Changes only the stored state and sends nothing. A timing value set here replaces the one from
// VCI_InitCAN and takes effect at the next VCI_StartCAN.
extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_SetReference(uint32_t, uint32_t deviceIndex,
                                                              uint32_t channelIndex, uint32_t refType,
                                                              void* data) {
    DeviceSlot* slot = openSlotForChannel(deviceIndex, channelIndex);
    if (slot == nullptr) return 0;
    ChannelState& ch = slot->channels[channelIndex];
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (refType) {
    case DUALCAN_REF_TIMING_VALUE:
        if (bytes == nullptr) return 0;
        storeTiming(ch, timingFromValue(loadLe32(bytes)));
        return 1;
    case DUALCAN_REF_RANGE:
        if (bytes == nullptr) return 0;
        // Reads three little-endian words, so data must hold 12 bytes. Setting the range doesn't
        // switch it on; that takes DUALCAN_REF_ENABLE_RANGE.
        ch.range.extendedFormat.store(loadLe32(bytes + 0), std::memory_order_relaxed);
        ch.range.firstId.store(loadLe32(bytes + 4), std::memory_order_relaxed);
        ch.range.lastId.store(loadLe32(bytes + 8), std::memory_order_relaxed);
        return 1;
    case DUALCAN_REF_ENABLE_RANGE:
        // Needs no data. Each open clears this flag and both range ends, so a range has to be set
        // and enabled again after reopening.
        ch.rangeEnabled.store(true, std::memory_order_relaxed);
        return 1;
    // An unknown type is accepted and changes nothing.
    default:
        return 1;
    }
}

extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_StartCAN(uint32_t, uint32_t deviceIndex,
                                                          uint32_t channelIndex) {
    DeviceSlot* slot = openSlotForChannel(deviceIndex, channelIndex);
    if (slot == nullptr) return 0;
    ChannelState& ch = slot->channels[channelIndex];
    uint8_t mode[8];
    uint8_t timing[8];
    dualcan_encode_mode_payload(mode, ch.workMode.load(std::memory_order_relaxed));
    dualcan_encode_command_pair(timing, dualcan_timing_command_value(ch.timingCode.load(std::memory_order_relaxed)), 0);
    // Mode goes first; if that write fails, the timing command is not sent. The channel is marked
    // started only after both writes succeed.
    if (sendCommand(*slot, channelIndex, DUALCAN_CMD_SET_MODE, mode) != DUALCAN_LINK_OK ||
        sendCommand(*slot, channelIndex, DUALCAN_CMD_SET_TIMING, timing) != DUALCAN_LINK_OK) {
        slot->channels[0].errorInfo.setBits(ERR_WRITE_FAILED);
        return 0;
    }
    ch.started.store(true, std::memory_order_relaxed);
    sleepMs(CHANNEL_COMMAND_MS);
    return 1;
}

extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_ResetCAN(uint32_t, uint32_t deviceIndex,
                                                          uint32_t channelIndex) {
    DeviceSlot* slot = openSlotForChannel(deviceIndex, channelIndex);
    if (slot == nullptr) return 0;
    ChannelState& ch = slot->channels[channelIndex];
    // A channel that was not started has nothing to reset: the call succeeds without a command,
    // and its error info stays as it was.
    if (!ch.started.load(std::memory_order_relaxed)) return 1;
    if (sendCommand(*slot, channelIndex, DUALCAN_CMD_CHANNEL_RESET, ZERO_PAYLOAD) != DUALCAN_LINK_OK) {
        slot->channels[0].errorInfo.setBits(ERR_WRITE_FAILED);
        return 0;
    }
    // Cleared only once the command was written, so after a failed write the earlier errors can
    // still be read.
    ch.errorInfo.clearAll();
    return 1;
}
