// Frames for the gen command. Identifier, length and data each follow a
// pattern: 'r' random, 'i' incrementing, or a fixed hex value.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "formats/frame.h"

namespace cli {

enum class PatternKind { Random, Increment, Fixed };

struct Pattern {
    PatternKind kind = PatternKind::Random;
    uint32_t value = 0;     // fixed identifier or length
    uint8_t bytes[8] = {};  // fixed data
    uint8_t byteCount = 0;
    bool wide = false;      // fixed identifier written with 8 digits or above 7FF
};

bool parseIdPattern(std::string_view text, Pattern& out, std::string& why);
bool parseLengthPattern(std::string_view text, Pattern& out, std::string& why);
bool parseDataPattern(std::string_view text, Pattern& out, std::string& why);

struct GenSettings {
    Pattern id;
    Pattern length;
    bool lengthGiven = false;
    Pattern data;
    bool extended = false;  // extended identifiers
    bool remote = false;    // remote frames
    bool mix = false;       // pick extended and remote at random for each frame
};

class FrameGenerator {
public:
    FrameGenerator(const GenSettings& settings, uint32_t seed);
    Frame next();

private:
    uint32_t nextId(bool extended);
    uint8_t nextLength();
    void fillData(Frame& f);

    GenSettings settings_;
    std::mt19937 random_;
    uint32_t idCounter_ = 0;
    uint32_t lengthCounter_ = 0;
    uint64_t dataCounter_ = 0;
};

}  // namespace cli
