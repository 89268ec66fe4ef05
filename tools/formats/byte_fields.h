// Loads and stores by byte in an explicit byte order, for the capture file
// formats: pcapng and pcap fields are in the writer's byte order, the
// SocketCAN identifier word is big-endian. The little-endian loads are the
// wire format's own.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/byte_order.h"

namespace cli {

using dualcan::loadLe16;
using dualcan::loadLe32;

inline uint16_t loadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t loadBe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

inline void storeBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void appendLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A reader of fields whose byte order a file's magic number decided.
struct ByteOrder {
    bool big = false;
    uint16_t u16(const uint8_t* p) const { return big ? loadBe16(p) : loadLe16(p); }
    uint32_t u32(const uint8_t* p) const { return big ? loadBe32(p) : loadLe32(p); }
    uint64_t u64(const uint8_t* p) const {
        const uint64_t first = u32(p), second = u32(p + 4);
        return big ? first << 32 | second : second << 32 | first;
    }
};

}  // namespace cli
