// VCI_Transmit: CanFrames into batches of up to 15, written synchronously.
#include "api/argument_checks.h"
#include "link/downlink.h"
#include "protocol/wire_format.h"

using namespace dualcan;

namespace {
constexpr uint32_t ID_STANDARD_MASK = 0x7FF;
constexpr uint8_t MAX_DATA_LENGTH = 8;

// Only the identifier's own bits reach the wire word (a caller's bit 30
// would make the frame a device command), and at most 8 data bytes: a
// longer length is sent as 8, as a classic CAN length code above 8 means.
BatchEntry toBatchEntry(const CanFrame& frame, uint8_t channel) {
    BatchEntry entry;
    entry.word = frame.extended ? (frame.id & DUALCAN_ID_MASK) | DUALCAN_ID_EXTENDED : frame.id & ID_STANDARD_MASK;
    const uint8_t length = frame.length > MAX_DATA_LENGTH ? MAX_DATA_LENGTH : frame.length;
    entry.info = static_cast<uint8_t>(length | (frame.remote ? DUALCAN_INFO_REMOTE : 0));
    entry.channel = channel;
    for (int i = 0; i < 8; ++i) entry.data[i] = frame.data[i];
    return entry;
}
}  // namespace

extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_Transmit(uint32_t, uint32_t deviceIndex,
                                                          uint32_t channelIndex, const CanFrame* frames,
                                                          uint32_t count) {
    DeviceSlot* slot = openSlotForChannel(deviceIndex, channelIndex);
    if (slot == nullptr) return 0;
    if (!slot->ready.load(std::memory_order_acquire)) return 0;
    if (!slot->stateBit0.load(std::memory_order_relaxed) && !slot->stateBit1.load(std::memory_order_relaxed)) {
        return 0;
    }
    if (count == 0 || frames == nullptr) return 0;
    const uint8_t channel = dualcan_wire_channel(channelIndex);
    BatchEntry batch[DUALCAN_MAX_BATCH];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        batch[n++] = toBatchEntry(frames[i], channel);
        const bool last = i + 1 == count;
        if (n == DUALCAN_MAX_BATCH || last) {
            if (sendFrames(*slot, batch, n) != DUALCAN_LINK_OK) {
                slot->channels[0].errorInfo.setBits(ERR_WRITE_FAILED);
                return 0;
            }
            n = 0;
        }
    }
    return count;
}
