// VCI_Receive, VCI_GetReceiveNum and VCI_ClearBuffer.
#include "device/device_table.h"
#include "platform/os_services.h"
#include "protocol/wire_format.h"

using namespace dualcan;

namespace {
// VCI_Receive's waitTime in these units per millisecond of its wait limit;
// the signed quotient is taken as unsigned (-20 gives 0xFFFFFFFF ms).
constexpr int32_t WAIT_TIME_PER_MS = DUALCAN_WAIT_UNITS_PER_MS;

void copyOut(const RingFrame& in, CanFrame& out) {
    out.id = in.word & DUALCAN_ID_MASK;
    out.stamp = static_cast<uint32_t>(in.stamp);
    out.stampValid = 1;
    out.remote = (in.info & DUALCAN_INFO_REMOTE) ? 1 : 0;
    out.extended = (in.word & DUALCAN_ID_EXTENDED) ? 1 : 0;
    // A classic CAN length code above 8 still means 8 data bytes.
    const uint8_t length = in.info & DUALCAN_INFO_LENGTH_MASK;
    out.length = length > 8 ? 8 : length;
    for (int i = 0; i < 8; ++i) out.data[i] = in.data[i];
}

// Sleeps until the ring has a frame (true), the wait limit passed or the
// link went down (false); the worker and every path that takes the link down
// wake it. The limit counts from start on the millisecond tick, however often
// another receiver took the frame that ended a wait. A timeout ends with a
// 1 ms pause, slept in the same wait as the rest of the limit.
bool waitForFrame(DeviceSlot& slot, uint32_t channel, uint32_t start, uint32_t limitMs) {
    const FrameRing& ring = slot.channels[channel].ring;
    for (;;) {
        if (!ring.empty()) return true;
        const uint32_t elapsed = tickMs() - start;
        if (elapsed >= limitMs) {
            sleepMs(1);
            return false;
        }
        if (!slot.linkUp.load(std::memory_order_relaxed)) return false;
        // Announced, the ring and the link are looked at again before sleeping.
        const ReceiverWakeups::Ticket ticket = slot.receivers.announce(channel);
        if (!ring.empty() || !slot.linkUp.load(std::memory_order_relaxed)) {
            slot.receivers.withdraw(channel);
            continue;
        }
        const uint64_t pauseEndsInMs = uint64_t{limitMs} - elapsed + 1;
        const bool woken = slot.receivers.sleep(
            channel, ticket, pauseEndsInMs >= WAIT_FOREVER ? WAIT_FOREVER : static_cast<uint32_t>(pauseEndsInMs));
        // Where the tick lags the wait's own clock, the pause is not over yet.
        if (!woken && tickMs() - start > limitMs) return false;
    }
}
}  // namespace

extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_Receive(uint32_t, uint32_t deviceIndex,
                                                         uint32_t channelIndex, CanFrame* frames,
                                                         uint32_t capacity, int32_t waitTime) {
    DeviceSlot* slot = deviceSlot(deviceIndex);
    if (slot == nullptr || !slot->ready.load(std::memory_order_acquire)) return 0;
    const uint32_t limitMs = static_cast<uint32_t>(waitTime / WAIT_TIME_PER_MS);
    if (channelIndex > 1) {
        slot->channels[0].errorInfo.setBits(ERR_BAD_CHANNEL);
        return 0;
    }
    if (capacity == 0 || frames == nullptr) return 0;
    FrameRing& ring = slot->channels[channelIndex].ring;
    const auto sink = [frames](uint32_t i, const RingFrame& f) { copyOut(f, frames[i]); };
    uint32_t n = ring.take(capacity, sink);
    // Waits only while nothing was delivered; returns at once after a frame.
    const uint32_t start = n == 0 ? tickMs() : 0;
    while (n == 0) {
        if (!waitForFrame(*slot, channelIndex, start, limitMs)) return 0;
        n = ring.take(capacity, sink);
    }
    return n;
}

extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_GetReceiveNum(uint32_t, uint32_t deviceIndex,
                                                               uint32_t channelIndex) {
    DeviceSlot* slot = deviceSlot(deviceIndex);
    if (slot == nullptr) return 0;
    return slot->channels[channelIndex == 1 ? 1 : 0].ring.count();
}

extern "C" DUALCAN_API uint32_t DUALCAN_CALL VCI_ClearBuffer(uint32_t, uint32_t deviceIndex, uint32_t) {
    DeviceSlot* slot = deviceSlot(deviceIndex);
    if (slot == nullptr) return 0;
    slot->channels[0].ring.clear();
    slot->channels[1].ring.clear();
    return 1;
}
