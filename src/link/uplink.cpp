#include "link/uplink.h"

#include "link/host_loader.h"
#include "protocol/byte_order.h"
#include "protocol/record_codec.h"

namespace dualcan {

namespace {
// Until the first identity has come (its bytes are zero from load on), a
// read is stamped in the scheme an identity record in it names, else as
// offsets from the last time base: the one rule under which only a time base
// moves the clock, so the frames' stamps do not step when the scheme is
// learnt.
uint8_t schemeBeforeIdentity(const uint8_t* bytes, uint32_t length) {
    for (uint32_t at = 0; at + DUALCAN_UPLINK_RECORD_SIZE <= length && at < DUALCAN_UPLINK_READ_SIZE;
         at += DUALCAN_UPLINK_RECORD_SIZE) {
        const uint8_t* record = bytes + at;
        if (recordKept(record) && recordChannel(record) == 1 &&
            loadLe32(record + DUALCAN_UPLINK_WORD) == DUALCAN_MSG_IDENTITY_LOW) {
            return record[DUALCAN_UPLINK_DATA + DUALCAN_MSG_IDENTITY_SCHEME];
        }
    }
    return DUALCAN_MSG_IDENTITY_SCHEME_OFFSET;
}

bool identitySeen(const DeviceSlot& slot) {
    for (uint32_t i = 0; i < 8; ++i) {
        if (slot.identity[i].load(std::memory_order_relaxed) != 0) return true;
    }
    return false;
}
}  // namespace

uint32_t parseRecords(DeviceSlot& slot, const uint8_t* bytes, uint32_t length, RingFrame* frames) {
    const uint8_t scheme = identitySeen(slot)
                               ? slot.identity[DUALCAN_MSG_IDENTITY_SCHEME].load(std::memory_order_relaxed)
                               : schemeBeforeIdentity(bytes, length);
    const UplinkTally tally = decodeUplink(bytes, length, scheme, slot.clockUs, frames);
    // One store of the clock and one atomic add per channel for the whole read.
    slot.clockUs = tally.clock_us;
    saturatingAdd(slot.channels[0].loadCounter, tally.frames - tally.on_channel_2);
    saturatingAdd(slot.channels[1].loadCounter, tally.on_channel_2);
    return tally.frames;
}

uint32_t parseUplink(DeviceSlot& slot, RingFrame* frames, uint32_t& count) {
    count = 0;
    const HostLibrary* host = hostLibrary();
    uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
    uint32_t ioLength = DUALCAN_UPLINK_READ_SIZE;
    const LinkFlag::Snapshot before = slot.linkUp.snapshot();
    if (host == nullptr ||
        host->readData(slot.usbIndex.load(std::memory_order_relaxed), buffer, &ioLength) == 0) {
        linkFailed(slot, before);
        return DUALCAN_LINK_READ_FAILED;
    }
    // A host library that claims more than it was asked for is not believed.
    if (ioLength > DUALCAN_UPLINK_READ_SIZE) ioLength = DUALCAN_UPLINK_READ_SIZE;
    count = parseRecords(slot, buffer, ioLength, frames);
    return DUALCAN_LINK_OK;
}

}  // namespace dualcan
