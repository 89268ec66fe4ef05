// A classic CAN frame as the tool handles it, independent of the library's
// record layout (adapter.cpp converts).
#pragma once

#include <cstdint>

namespace cli {

constexpr uint32_t MAX_STANDARD_ID = 0x7FF;
constexpr uint32_t MAX_EXTENDED_ID = 0x1FFFFFFF;
constexpr uint8_t MAX_DATA_LENGTH = 8;

struct Frame {
    uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    uint8_t length = 0;  // data length code; 0..8 for frames the tool builds
    uint8_t data[8] = {};
};

// Number of data bytes a frame carries: none for remote frames, at most 8.
inline uint8_t payloadBytes(const Frame& f) {
    if (f.remote) return 0;
    return f.length < MAX_DATA_LENGTH ? f.length : MAX_DATA_LENGTH;
}

bool operator==(const Frame& a, const Frame& b);
inline bool operator!=(const Frame& a, const Frame& b) { return !(a == b); }

}  // namespace cli
