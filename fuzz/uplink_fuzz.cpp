// libFuzzer target: arbitrary bytes through the host library's read,
// parseUplink and dispatchFrames (filters, device messages, rings).
//
// Input: a 28-byte settings header, then the uplink bytes, one read per
// 4096 bytes.
//   0      identity byte 6 (time-stamp scheme): low bits 0 -> '5', 1 -> '6',
//          otherwise the byte itself
//   1      bit 0/1 range filter on for API channel 0/1, bits 2-3 filterMode,
//          bits 4-5 range extendedFormat, bit 6 the read hands back bytes 18-19
//          as its count instead of the bytes delivered
//   2-5    acceptCode      6-9 acceptMask
//   10-13  range firstId   14-17 range lastId
//   18-19  read count the host library claims (when bit 6 of byte 1 is set)
//   20-27  clockUs before the first read
// All little-endian. Each check that fails aborts, so libFuzzer reports it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/device_table.h"
#include "fake_host.h"
#include "link/host_loader.h"
#include "link/uplink.h"
#include "protocol/byte_order.h"
#include "protocol/host_library.h"
#include "protocol/record_codec.h"
#include "protocol/wire_format.h"
#include "receive/acceptance_filter.h"
#include "receive/receive_worker.h"

namespace {

using namespace dualcan;

constexpr uint32_t INDEX = 0;
constexpr size_t HEADER_SIZE = 28;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "uplink_fuzz: check failed: %s\n", what);
        std::abort();
    }
}

void configure(DeviceSlot& slot, const uint8_t* h) {
    const uint8_t selector = h[0];
    const uint8_t flags = h[1];
    const uint8_t scheme = (selector & 3) == 0 ? DUALCAN_MSG_IDENTITY_SCHEME_OFFSET : (selector & 3) == 1 ? DUALCAN_MSG_IDENTITY_SCHEME_ACCUMULATE : selector;
    for (auto& b : slot.identity) b = 0;
    slot.identity[DUALCAN_MSG_IDENTITY_SCHEME] = scheme;
    slot.clockUs = uint64_t{loadLe32(h + 20)} | uint64_t{loadLe32(h + 24)} << 32;
    const uint32_t code = loadLe32(h + 2);
    const uint32_t mask = loadLe32(h + 6);
    for (uint32_t k = 0; k < 2; ++k) {
        ChannelState& ch = slot.channels[k];
        ch.rangeEnabled = (flags >> k & 1) != 0;
        ch.filterMode = static_cast<uint8_t>(flags >> 2 & 3);
        ch.range.extendedFormat = flags >> 4 & 3;
        ch.range.firstId = loadLe32(h + 10);
        ch.range.lastId = loadLe32(h + 14);
        ch.mustBeOne = code & ~mask;
        ch.mustBeZero = ~code & ~mask;
        ch.loadCounter = 0;
        ch.ring.clear();
    }
    fakeSetReadCountOverride((flags & 0x40) ? loadLe16(h + 18) : 0);
}

// The frames must be exactly the records with a channel and without the
// drop bit, in order, each encoding back to its record, and each one counted
// on its own channel.
void checkAgainstRecords(const uint8_t* bytes, uint32_t usable, const RingFrame* frames, uint32_t count,
                         const uint32_t before[2], const DeviceSlot& slot) {
    uint32_t next = 0;
    uint32_t kept[2] = {0, 0};
    for (uint32_t at = 0; at + DUALCAN_UPLINK_RECORD_SIZE <= usable; at += DUALCAN_UPLINK_RECORD_SIZE) {
        const uint8_t* r = bytes + at;
        if (!recordKept(r)) continue;
        const uint8_t channel = recordChannel(r);
        check(next < count, "a valid record yielded no frame");
        const RingFrame& f = frames[next++];
        check(f.word == loadLe32(r) && f.info == r[DUALCAN_UPLINK_INFO] && f.channel == channel, "frame fields");
        for (int i = 0; i < 8; ++i) check(f.data[i] == r[DUALCAN_UPLINK_DATA + i], "frame data");
        uint8_t again[DUALCAN_UPLINK_RECORD_SIZE];
        encodeRecord(again, channel, f.word, f.info, f.data, recordTimeField(r));
        check(std::memcmp(again, r, DUALCAN_UPLINK_RECORD_SIZE) == 0, "a kept record encodes back to other bytes");
        ++kept[channel - 1];
    }
    check(next == count, "a frame without its record");
    for (uint32_t k = 0; k < 2; ++k) {
        const uint64_t expected = uint64_t{before[k]} + kept[k];
        check(slot.channels[k].loadCounter == (expected > LOAD_COUNTER_MAX ? LOAD_COUNTER_MAX : expected),
              "load counter");
    }
}

// A standard frame's remote flag never takes part in filtering.
void checkFilterProperties(const DeviceSlot& slot, const RingFrame& frame) {
    if ((frame.word & DUALCAN_ID_DEVICE_MESSAGE) || (frame.word & DUALCAN_ID_EXTENDED)) return;
    RingFrame other = frame;
    other.info ^= DUALCAN_INFO_REMOTE;
    const uint32_t k = frame.channel == 2 ? 1 : 0;
    check(passesFilter(slot, k, frame) == passesFilter(slot, k, other), "remote flag of a standard frame");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fakeReset();
    if (loadHostLibrary() == nullptr) {
        std::fprintf(stderr, "uplink_fuzz: libch375.so (the fake host library) not found\n");
        std::abort();
    }
    CH375OpenDevice(INDEX);
    deviceSlot(INDEX)->usbIndex = INDEX;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HEADER_SIZE) return -1;  // not worth keeping in the corpus
    DeviceSlot& slot = *deviceSlot(INDEX);
    configure(slot, data);
    const uint32_t claimed = (data[1] & 0x40) ? loadLe16(data + 18) : 0;
    static RingFrame frames[DUALCAN_UPLINK_MAX_RECORDS];

    for (size_t at = HEADER_SIZE; at < size; at += DUALCAN_UPLINK_READ_SIZE) {
        const uint32_t length = static_cast<uint32_t>(size - at < DUALCAN_UPLINK_READ_SIZE ? size - at : DUALCAN_UPLINK_READ_SIZE);
        fakeQueueUplink(INDEX, data + at, length);
        const uint32_t before[2] = {slot.channels[0].loadCounter, slot.channels[1].loadCounter};
        uint32_t count = 0;
        check(parseUplink(slot, frames, count) == DUALCAN_LINK_OK, "read of an open device failed");
        check(count <= DUALCAN_UPLINK_MAX_RECORDS, "more frames than one read can hold");
        // Bytes past what was queued are whatever the read buffer held, so
        // only a count within the queued bytes is checked record by record.
        const uint32_t reported = claimed != 0 ? claimed : length;
        if (reported <= length) checkAgainstRecords(data + at, reported, frames, count, before, slot);

        for (uint32_t i = 0; i < count; ++i) {
            check(frames[i].channel == 1 || frames[i].channel == 2, "frame without a channel");
            checkFilterProperties(slot, frames[i]);
            dispatchFrames(slot, frames[i]);
        }
        for (const ChannelState& ch : slot.channels) check(ch.ring.count() < RING_SLOTS, "ring over capacity");
    }
    return 0;
}
