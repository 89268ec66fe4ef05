// VCI_ReadBoardInfo, VCI_ReadErrInfo, VCI_ReadCANStatus and VCI_GetReference.
#include <cstring>

#include "device/device_table.h"
#include "platform/os_services.h"
#include "protocol/adapter_board.h"
#include "protocol/byte_order.h"
#include "protocol/wire_format.h"

using namespace dualcan;

namespace {
// Two fixed letters, nine identity bytes and a closing zero.
constexpr uint32_t SERIAL_TEXT_WRITTEN = 12;
constexpr uint32_t TYPE_TEXT_WRITTEN = 5;
// The versions every board reports beside the board's own
// (protocol/adapter_board.h): 1.00, 1.01.
constexpr uint16_t DRIVER_VERSION = 0x0100;
constexpr uint16_t INTERFACE_VERSION = 0x0101;

// Each byte is loaded on its own, so a text read while the worker stores a new identity may mix
// old and new bytes.
uint8_t identityByte(const DeviceSlot& slot, uint32_t i) {
    return slot.identity[i].load(std::memory_order_relaxed);
}

// Bus-off comes from the worker's own flag, the other three from the channel's error code.
// Clearing the error info therefore drops those three but leaves bus-off standing.
uint8_t statusFlags(const ChannelState& ch) {
    const uint32_t code = ch.errorInfo.code.load(std::memory_order_relaxed);
    uint8_t flags = 0;
    if (ch.statusBit5.load(std::memory_order_relaxed)) flags |= DUALCAN_STATUS_FLAG_BUS_OFF;
    if (code & DUALCAN_ERR_STATUS_ERROR_WARNING) flags |= DUALCAN_STATUS_FLAG_WARNING;
    if (code & DUALCAN_ERR_STATUS_ERROR_PASSIVE) flags |= DUALCAN_STATUS_FLAG_PASSIVE;
    if (code & DUALCAN_ERR_STATUS_OVERRUN) flags |= DUALCAN_STATUS_FLAG_OVERRUN;
    return flags;
}

// Percent of the channel's frame capacity used since the previous sample.
// Under one whole second the sample is not taken (the count carries over);
// an unknown capacity reports 0.
uint32_t sampleBusLoad(ChannelState& ch) {
    // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFF00 to 0x000002E8 is 1000
    // ms.
    const uint32_t elapsed = tickMs() - ch.lastLoadTick.load(std::memory_order_relaxed);
    // Part seconds are cut off, so 2,900 ms counts as 2 and the rate comes out slightly high.
    const uint32_t seconds = elapsed / 1000;
    if (seconds == 0) return 0;
    ch.lastLoadTick.store(tickMs(), std::memory_order_relaxed);
    // Taking and zeroing the counter in one step loses no frame counted meanwhile by the worker or
    // a sender. It also uses up the sample: a second caller within the next second gets 0.
    const uint32_t perSecond = ch.loadCounter.exchange(0, std::memory_order_relaxed) / seconds;
    const uint32_t capacity = ch.frameCapacity.load(std::memory_order_relaxed);
    // Also guards the division below. The count and the tick have already been taken, so the
    // interval is spent even though 0 is reported.
    if (capacity == 0) return 0;
    // A count of 4,500 over 3,200 ms is 1,500 a second; against a capacity of 6,000 that gives 25.
    // Anything above the nominal capacity is held at 100.
    const uint64_t load = static_cast<uint64_t>(perSecond) * 100 / capacity;
    return load > 100 ? 100 : static_cast<uint32_t>(load);
}
}  // namespace

// Needs no open link: on a closed slot it reports the identity bytes last stored, which are zero
// if there never were any.
extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_ReadBoardInfo(uint32_t, uint32_t deviceIndex, BoardInfo* info) {
    DeviceSlot* slot = deviceSlot(deviceIndex);
    if (slot == nullptr || info == nullptr) return 0;
    auto* out = reinterpret_cast<uint8_t*>(info);
    storeLe16(out + offsetof(BoardInfo, hardwareVersion), DUALCAN_HARDWARE_VERSION);
    storeLe16(out + offsetof(BoardInfo, firmwareVersion), DUALCAN_FIRMWARE_VERSION);
    storeLe16(out + offsetof(BoardInfo, driverVersion), DRIVER_VERSION);
    storeLe16(out + offsetof(BoardInfo, interfaceVersion), INTERFACE_VERSION);
    storeLe16(out + offsetof(BoardInfo, irqNumber), 0);
    out[offsetof(BoardInfo, channelCount)] = identityByte(*slot, DUALCAN_MSG_IDENTITY_CHANNELS);
    uint8_t serial[SERIAL_TEXT_WRITTEN] = {'T', 'Z'};
    // The first of these nine is the same byte reported as channelCount. They fill serial[2] to
    // serial[10], and serial[11] stays zero from the initialiser.
    for (uint32_t i = 0; i < 9; ++i) serial[2 + i] = identityByte(*slot, DUALCAN_MSG_IDENTITY_CHANNELS + i);
    std::memcpy(out + offsetof(BoardInfo, serialText), serial, SERIAL_TEXT_WRITTEN);
    for (uint32_t i = 0; i < TYPE_TEXT_WRITTEN; ++i) {
        out[offsetof(BoardInfo, typeText) + i] = identityByte(*slot, DUALCAN_MSG_IDENTITY_TYPE_TEXT + i);
    }
    return 1;
}

// Reading doesn't clear the recorded errors; only ERR_NOT_OPEN is brought into line with the link
// on each call. Failures of the channel functions are recorded on channel 0, so look there even
// for a call that named channel 1.
extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_ReadErrInfo(uint32_t, uint32_t deviceIndex,
                                                             uint32_t channelIndex, ErrorInfo* info) {
    DeviceSlot* slot = deviceSlot(deviceIndex);
    if (slot == nullptr || info == nullptr) return 0;
    if (channelIndex == DUALCAN_CHANNEL_DEFAULT) channelIndex = 0;
    if (channelIndex > 1) return 0;
    ErrorInfoWords& errors = slot->channels[channelIndex].errorInfo;
    if (slot->linkUp.load(std::memory_order_relaxed)) {
        errors.clearBits(ERR_NOT_OPEN);
    } else {
        errors.setBits(ERR_NOT_OPEN);
    }
    // The code and the detail bytes are separate loads, so an error the worker records in between
    // can show up in only some of them.
    info->code = errors.code.load(std::memory_order_relaxed);
    for (int i = 0; i < 4; ++i) info->detail[i] = errors.detail[i].load(std::memory_order_relaxed);
    return 1;
}

extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_ReadCANStatus(uint32_t, uint32_t deviceIndex, uint32_t, void*) {
    return deviceSlot(deviceIndex) == nullptr ? 0 : 1;
}

extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_GetReference(uint32_t, uint32_t deviceIndex,
                                                              uint32_t channelIndex, uint32_t refType,
                                                              void* data) {
    DeviceSlot* slot = deviceSlot(deviceIndex);
    // The acquire load pairs with the worker's release store, making what the worker wrote before
    // setting ready visible here.
    if (slot == nullptr || !slot->ready.load(std::memory_order_acquire)) return 0;
    // Returns 1 before the other arguments are checked and without writing to data, so a result of
    // 1 alone doesn't mean a status was delivered.
    if (!slot->stateBit1.load(std::memory_order_relaxed)) return 1;
    if (refType != DUALCAN_REF_STATUS || channelIndex > 1 || data == nullptr) return 0;
    ChannelState& ch = slot->channels[channelIndex];
    const uint8_t flags = statusFlags(ch);
    const uint32_t load = sampleBusLoad(ch);
    // Load goes in the high byte and flags in the low: a load of 25 contributes 6400. As load is
    // at most 100, the sum always fits 16 bits.
    storeLe16(static_cast<uint8_t*>(data), static_cast<uint16_t>(load * 256 + flags));
    return 1;
}
