// Bytes as "81 86 00 ..." so expected packets read as they are written down.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        if (!out.empty()) out += ' ';
        out += digits;
    }
    return out;
}
