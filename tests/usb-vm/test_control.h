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
    REQUEST_WRAP = 'W',     // a time base 550 us before the 32-bit wrap, then WRAP records 100 us apart
    REQUEST_STATUS = 'T',   // a DUALCAN_MSG_STATUS record whose eight data bytes are arg1, arg2 (little-endian)
    REQUEST_LATENCY = 'Y',  // the far end sends arg1 LATENCY frames, 10 ms apart, data = wall-clock us
    REQUEST_HALT_IN = 'I',  // the IN endpoint halts between two writes, until the host clears it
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
constexpr uint32_t ID_WRAP = 0x5D0;      // data[1..4] u32 sequence; channel 1
constexpr uint32_t ID_LATENCY = 0x5E0;   // u64 wall-clock microseconds when the far end sent it
constexpr uint32_t WRAP_RECORDS = 11;
constexpr uint32_t WRAP_STEP_US = 100;
constexpr uint64_t WRAP_START_US = (uint64_t{1} << 32) - 550;

}  // namespace usbvm
