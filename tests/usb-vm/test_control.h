// Test requests to the gadget, sent as bulk OUT packets the driver never
// writes (header bit 6 set), and the records the gadget makes for them.
#pragma once

#include <cstdint>

namespace usbvm {

constexpr uint8_t CONTROL_MARK = 0x40;
constexpr uint32_t CONTROL_SIZE = 14;
// Layout: [0] CONTROL_MARK, [1] request, [2] tag, [3..6] u32 arg1, [7..10] u32 arg2.
constexpr uint32_t CONTROL_REQUEST = 1;
constexpr uint32_t CONTROL_TAG = 2;
constexpr uint32_t CONTROL_ARG1 = 3;
constexpr uint32_t CONTROL_ARG2 = 7;

enum Request : uint8_t {
    REQUEST_STREAM = 'S',   // arg1 records, arg2 records per second (0: as fast as the host takes them)
    REQUEST_PATTERN = 'P',  // arg1: one of the packet patterns below
    REQUEST_QUIET = 'Q',    // a MARK record, then nothing for arg1 ms
    REQUEST_UNPLUG = 'U',   // the gadget leaves the bus, and comes back after arg1 ms with the bulk IN
                            // endpoint arg2 (IN_SIZES; 0: 64 bytes, as usual)
    REQUEST_LENGTH = 'L',   // a LENGTH record: this packet's length, zero-length packets seen so far
    REQUEST_PROGRESS = 'G', // a PROGRESS record: stream records written to the IN endpoint so far
    REQUEST_HALT = 'H',     // halts the bulk endpoint arg1 (0x82 IN, after what was asked before; 0x02 OUT)
    REQUEST_ZERO_LENGTH = 'Z',  // zero-length IN packets back to back for arg1 ms (0: stop)
    // For the kernel driver's checks, sent through the gadget's request file:
    REQUEST_WRAP = 'W',     // the STAMP_TABLE records: across the 32-bit wrap, both channels, a new time base
    REQUEST_STATUS = 'T',   // a DUALCAN_MSG_STATUS record whose eight data bytes are arg1, arg2 (little-endian)
    REQUEST_LATENCY = 'Y',  // the far end sends arg1 LATENCY frames, 10 ms apart, data = wall-clock us
    REQUEST_HALT_IN = 'I',  // the IN endpoint halts between two writes arg1 times (0: once), each after
                            // the host cleared the one before
    REQUEST_BUS_OFF_LOOP = 'B',  // a bus-off DUALCAN_MSG_STATUS of channel 1 (tx counter 255) every arg1 ms for arg2 ms
    REQUEST_STATUS_AT_START = 'O',  // the MSG_STATUS arg1, arg2 as the next CMD_CHANNEL_INIT is read; the OUT
                                    // side reads on once the host has read it, so it lands while the host starts
    REQUEST_PAUSE_OUT = 'X',  // the OUT side reads nothing for arg1 ms
};

// REQUEST_UNPLUG's arg2: the IN packet size the descriptors give the host,
// and the size the gadget's endpoint really sends (more is babble).
constexpr uint32_t inSizes(uint16_t described, uint16_t sent) { return uint32_t{sent} << 16 | described; }

enum Pattern : uint32_t {
    PATTERN_SHORT = 1,     // 40 packets of one record (16 bytes)
    PATTERN_FULL = 2,      // 40 packets of four records (64 bytes), back to back
    PATTERN_FULL_ZLP = 3,  // 40 packets of four records, each followed by a zero-length packet
    PATTERN_MIXED = 4,     // 16, 64, ZLP, 48, 64, 64, 32, ZLP, ZLP, 64, 16 ... repeated
};

// Records the gadget makes: standard identifiers, data[0] = tag.
constexpr uint32_t ID_STREAM = 0x555;  // data[1..4] u32 sequence, even on channel 1, odd on channel 2
constexpr uint32_t ID_END = 0x556;     // data[1..4] u32 records sent
constexpr uint32_t ID_PATTERN = 0x5A0; // data[1..4] u32 sequence
constexpr uint32_t ID_MARK = 0x5C0;
constexpr uint32_t ID_LENGTH = 0x5B0;  // data[1] packet length, data[2..5] u32 zero-length packets seen
constexpr uint32_t ID_PROGRESS = 0x5B1;  // data[1..4] u32 stream records written when asked
constexpr uint32_t ID_WRAP = 0x5D0;      // data[1..4] u32: its stamp minus the first frame's, in us
constexpr uint32_t ID_LATENCY = 0x5E0;   // u64 wall-clock microseconds when the far end sent it
constexpr uint32_t ID_FILLER_MESSAGE = 0x40000FFF;  // a device message nothing acts on

// REQUEST_WRAP's records, in order (the adapter's offset scheme: a record's
// stamp is the last time base plus its time field).
struct StampRecord {
    char kind;         // 'B' time base (at WRAP_START_US + base), 'F' frame, 'M' device message
    uint8_t channel;   // 1 or 2, as the marker bits say
    uint32_t time;     // the 21-bit time field
    uint64_t base;     // 'B': us after WRAP_START_US
    uint32_t offset;   // 'F': its stamp minus the first frame's
};
constexpr uint64_t WRAP_START_US = (uint64_t{1} << 32) - 550;
constexpr StampRecord STAMP_TABLE[] = {
    {'B', 1, 0, 0, 0},
    {'F', 1, 100, 0, 0},
    {'F', 1, 200, 0, 100},
    {'M', 1, 0, 0, 0},       // stamped older than the frame before it
    {'F', 1, 300, 0, 200},
    {'F', 2, 250, 0, 150},   // the other channel, stamped earlier
    {'F', 1, 600, 0, 500},   // past the 32-bit wrap
    {'M', 2, 10, 0, 0},
    {'F', 1, 700, 0, 600},
    {'B', 1, 0, 10000000, 0},  // a new time base, 10 s on
    {'F', 2, 3, 0, 9999903},
    {'F', 1, 5, 0, 9999905},
    {'F', 1, 100, 0, 10000000},
};

}  // namespace usbvm
