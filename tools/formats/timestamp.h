// Time stamps of received frames. The adapter stamps each frame with the low
// 32 bits of its microsecond clock, which wrap every 71 minutes; StampClock
// ties them to the wall clock at the first frame, so absolute times follow the
// adapter's own spacing of the frames, and uses the wall clock at reception
// only to tell which turn of the 32-bit stamp a frame belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

class StampClock {
public:
    // Wall-clock microseconds of a frame stamped `stamp`, received when the
    // wall clock read nowUs: the time whose stamp it is that lies within 35
    // minutes of nowUs. Frames may come in slightly out of stamp order (the
    // two channels interleave) and after any gap.
    uint64_t wallUs(uint32_t stamp, uint64_t nowUs);

private:
    bool anchored_ = false;
    uint32_t anchorStamp_ = 0;
    uint64_t anchorWallUs_ = 0;
};

// -t a: absolute, d: delta to the previous frame, z: since the first frame,
// A: absolute with local date and time.
enum class StampMode { None, Absolute, Delta, Zero, Date };

bool parseStampMode(std::string_view text, StampMode& out, std::string& why);

// Writes "YYYY-MM-DD HH:MM:SS" for a count of seconds since 1970.
using DateTimeText = std::string (*)(int64_t seconds);

// The "(...)" column of each printed frame, in print order.
class StampColumn {
public:
    StampColumn(StampMode mode, DateTimeText dateTime) : mode_(mode), dateTime_(dateTime) {}

    // Empty for StampMode::None.
    std::string next(uint64_t wallUs);

private:
    StampMode mode_;
    DateTimeText dateTime_;
    bool first_ = true;
    uint64_t firstUs_ = 0;
    uint64_t previousUs_ = 0;
};

}  // namespace cli
