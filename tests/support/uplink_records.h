// Builds 16-byte uplink records the way the adapter sends them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace testing_support {

using Record = std::array<uint8_t, 16>;

// Marker bits (byte 13, 14, 15 bit 7): (0,1,1) is channel 1, (1,0,1) channel 2.
struct Markers {
    bool m13, m14, m15;
};
constexpr Markers CHANNEL_1{false, true, true};
constexpr Markers CHANNEL_2{true, false, true};

// The word goes out low byte first, so 0x12345678 fills bytes 0 to 3 with 78 56 34 12. Bytes 5 to
// 12 take the eight data bytes as given, and the last three bytes share their space between time
// and markers.
inline Record uplinkRecord(uint32_t word, uint8_t info, const std::array<uint8_t, 8>& data,
                           Markers markers, uint32_t timeField) {
    Record r{};
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(word >> (8 * i));
    r[4] = info;
    for (int i = 0; i < 8; ++i) r[5 + i] = data[i];
    // The time field is spread over three bytes, seven bits each with the lowest first, because
    // bit 7 belongs to the marker. A time of 0x81 gives 0x01 here and 0x01 in byte 14. Bits from
    // 21 upward are dropped.
    r[13] = static_cast<uint8_t>((timeField & 0x7F) | (markers.m13 ? 0x80 : 0));
    r[14] = static_cast<uint8_t>(((timeField >> 7) & 0x7F) | (markers.m14 ? 0x80 : 0));
    r[15] = static_cast<uint8_t>(((timeField >> 14) & 0x7F) | (markers.m15 ? 0x80 : 0));
    return r;
}

inline Record uplinkRecord(uint32_t word, uint8_t info, const std::array<uint8_t, 8>& data,
                           int channel, uint32_t timeField) {
    // Any number other than 2 gets the markers of channel 1.
    return uplinkRecord(word, info, data, channel == 2 ? CHANNEL_2 : CHANNEL_1, timeField);
}

// Concatenates records into the bytes of one read.
inline std::vector<uint8_t> uplinkBytes(std::initializer_list<Record> records) {
    std::vector<uint8_t> bytes;
    for (const Record& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
    return bytes;
}

}  // namespace testing_support
