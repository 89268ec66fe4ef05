#include "formats/timestamp.h"

#include <cstdio>

namespace cli {

StampClock::StampClock() {
    dualcan_stamp_extend_init(&extend_);
    dualcan_stamp_mapping_init(&mapping_);
}

void StampClock::startAt(uint32_t newestStamp, uint64_t monoUs, uint64_t wallUs) {
    if (!mapping_.started) wallAheadUs_ = static_cast<int64_t>(wallUs - monoUs);
    // A host clock that went back counts as no time.
    const uint64_t elapsed = extend_.started && monoUs > previousMonoUs_ ? monoUs - previousMonoUs_ : 0;
    previousMonoUs_ = monoUs;
    const uint64_t newest = dualcan_stamp_extend_after(&extend_, newestStamp, elapsed);
    dualcan_stamp_mapping_read(&mapping_, monoUs, newest);
}

uint64_t StampClock::wallUs(uint32_t stamp, uint64_t monoUs) const {
    // The read's frames are no later than its newest, so placing them moves
    // nothing: a copy does.
    struct dualcan_stamp_extend place = extend_;
    uint64_t mono = dualcan_stamp_mapping_host(&mapping_, dualcan_stamp_extend(&place, stamp));
    if (mono > monoUs) mono = monoUs;
    const int64_t t = static_cast<int64_t>(mono) + wallAheadUs_;
    return t < 0 ? 0 : static_cast<uint64_t>(t);
}

bool StampClock::settled(uint64_t monoUs) const { return dualcan_stamp_mapping_settled(&mapping_, monoUs) != 0; }

bool parseStampMode(std::string_view text, StampMode& out, std::string& why) {
    if (text.size() == 1) {
        switch (text[0]) {
        case 'a': out = StampMode::Absolute; return true;
        case 'd': out = StampMode::Delta; return true;
        case 'z': out = StampMode::Zero; return true;
        case 'A': out = StampMode::Date; return true;
        default: break;
        }
    }
    why = "time stamp mode is a, d, z or A";
    return false;
}

namespace {
std::string secondsAndMicros(uint64_t us, int secondsWidth) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "(%0*llu.%06llu)", secondsWidth, static_cast<unsigned long long>(us / 1000000u),
                  static_cast<unsigned long long>(us % 1000000u));
    return buf;
}
}  // namespace

std::string StampColumn::next(uint64_t wallUs) {
    if (first_) {
        first_ = false;
        firstUs_ = wallUs;
        previousUs_ = wallUs;
    }
    // Saved before the overwrite; on the first frame both are equal, so Delta starts at zero.
    const uint64_t previous = previousUs_;
    previousUs_ = wallUs;
    switch (mode_) {
    case StampMode::None: return {};
    case StampMode::Absolute: return secondsAndMicros(wallUs, 10);
    // A time earlier than the previous one shows as zero; the unsigned subtraction would otherwise
    // wrap to a huge number.
    case StampMode::Delta: return secondsAndMicros(wallUs >= previous ? wallUs - previous : 0, 3);
    case StampMode::Zero: return secondsAndMicros(wallUs >= firstUs_ ? wallUs - firstUs_ : 0, 3);
    case StampMode::Date: {
        char micros[16];
        std::snprintf(micros, sizeof micros, ".%06llu)", static_cast<unsigned long long>(wallUs % 1000000u));
        return "(" + dateTime_(static_cast<int64_t>(wallUs / 1000000u)) + micros;
    }
    }
    return {};
}

}  // namespace cli
