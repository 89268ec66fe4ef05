#include "link/uplink.h"

#include <cstring>

#include "protocol/byte_order.h"
#include "link/host_library.h"

namespace dualcan {

namespace {
constexpr uint64_t US_PER_HOUR = 3600000000ull;
constexpr uint64_t US_PER_SECOND = 1000000ull;

// Wire channel 1 or 2 from the three marker bits, 0 for none.
uint8_t channelOf(const uint8_t* record) {
    const bool m1 = record[UPLINK_TIME] & UPLINK_MARKER;
    const bool m2 = record[UPLINK_TIME + 1] & UPLINK_MARKER;
    const bool m3 = record[UPLINK_TIME + 2] & UPLINK_MARKER;
    if (!m1 && m2 && m3) return 1;
    if (m1 && !m2 && m3) return 2;
    return 0;
}

uint64_t timeField(const uint8_t* record) {
    return static_cast<uint64_t>(record[UPLINK_TIME + 2] & UPLINK_TIME_BITS) << 14 |
           static_cast<uint64_t>(record[UPLINK_TIME + 1] & UPLINK_TIME_BITS) << 7 |
           static_cast<uint64_t>(record[UPLINK_TIME] & UPLINK_TIME_BITS);
}

// Stamp of one kept record, advancing clockUs as the scheme says.
uint64_t stampOf(uint64_t& clockUs, uint8_t scheme, uint8_t channel, uint32_t word,
                 const uint8_t* data, uint64_t t) {
    if (channel == 1 && word == MSG_TIME_BASE) {
        clockUs = static_cast<uint64_t>(loadLe32(data)) * US_PER_HOUR + loadLe32(data + 4);
        return clockUs;
    }
    if (scheme == MSG_IDENTITY_SCHEME_ACCUMULATE) {
        if (word & ID_DEVICE_MESSAGE) return clockUs;
        clockUs += t;
        return clockUs;
    }
    if (scheme == MSG_IDENTITY_SCHEME_OFFSET) return clockUs + t;
    clockUs = clockUs / US_PER_SECOND * US_PER_SECOND + t;
    return clockUs;
}
}  // namespace

uint32_t decodeUplink(DeviceSlot& slot, const uint8_t* bytes, uint32_t length, RingFrame* frames) {
    if (length > UPLINK_READ_SIZE) length = UPLINK_READ_SIZE;
    const uint32_t records = length / UPLINK_RECORD_SIZE;
    const uint8_t scheme = slot.identity[MSG_IDENTITY_SCHEME].load(std::memory_order_relaxed);
    // Clock and counts live in locals for the whole read and are stored once:
    // byte stores into the frames could alias the slot and force a reload per
    // record, and one atomic add per channel replaces one per record.
    uint64_t clockUs = slot.clockUs;
    uint32_t onChannel2 = 0;
    uint32_t count = 0;
    for (uint32_t r = 0; r < records; ++r) {
        const uint8_t* record = bytes + r * UPLINK_RECORD_SIZE;
        const uint8_t channel = channelOf(record);
        if (channel == 0 || (record[UPLINK_INFO] & INFO_DROP)) continue;
        RingFrame frame;
        frame.word = loadLe32(record + UPLINK_WORD);
        frame.info = record[UPLINK_INFO];
        frame.channel = channel;
        std::memcpy(frame.data, record + UPLINK_DATA, sizeof frame.data);
        frame.stamp = stampOf(clockUs, scheme, channel, frame.word, frame.data, timeField(record));
        frames[count++] = frame;
        onChannel2 += channel == 2;
    }
    slot.clockUs = clockUs;
    saturatingAdd(slot.channels[0].loadCounter, count - onChannel2);
    saturatingAdd(slot.channels[1].loadCounter, onChannel2);
    return count;
}

uint32_t parseUplink(DeviceSlot& slot, RingFrame* frames, uint32_t& count) {
    count = 0;
    const HostLibrary* host = hostLibrary();
    uint8_t buffer[UPLINK_READ_SIZE];
    uint32_t ioLength = UPLINK_READ_SIZE;
    const LinkFlag::Snapshot before = slot.linkUp.snapshot();
    if (host == nullptr ||
        host->readData(slot.usbIndex.load(std::memory_order_relaxed), buffer, &ioLength) == 0) {
        linkFailed(slot, before);
        return LINK_READ_FAILED;
    }
    // A host library that claims more than it was asked for is not believed.
    if (ioLength > UPLINK_READ_SIZE) ioLength = UPLINK_READ_SIZE;
    count = decodeUplink(slot, buffer, ioLength, frames);
    return LINK_OK;
}

}  // namespace dualcan
