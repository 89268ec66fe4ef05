/*
 * Rebuilds 64-bit wall-clock times from 32-bit microsecond stamps and formats them as a bracketed
 * text column. startAt must run before wallUs, because wallUs measures from the anchor it stores.
 * StampColumn::next then takes such times in print order and keeps the first and the previous one
 * for the relative modes.
 */
#include "formats/timestamp.h"

#include <cstdio>

namespace cli {

void StampClock::startAt(uint32_t newestStamp, uint64_t monoUs, uint64_t wallUs) {
    if (started_) return;
    started_ = true;
    anchorStamp_ = newestStamp;
    anchorMonoUs_ = monoUs;
    anchorWallUs_ = wallUs;
}

uint64_t StampClock::wallUs(uint32_t stamp, uint64_t monoUs) const {
    // Adapter time since the anchor as the host clock has it, corrected to
    // the nearest value with the stamp's low 32 bits.
    const int64_t estimate = static_cast<int64_t>(monoUs - anchorMonoUs_);
    const uint32_t sinceAnchor = stamp - anchorStamp_;
    // The unsigned difference, read as int32_t, is the signed step that gives estimate the stamp's
    // low 32 bits. With an anchor stamp of 0xFFFFFF00, a stamp of 0x00000100 and an estimate of
    // 500, sinceAnchor is 512, the step is +12 and exact is 512.
    const int64_t exact = estimate + static_cast<int32_t>(sinceAnchor - static_cast<uint32_t>(estimate));
    const int64_t t = static_cast<int64_t>(anchorWallUs_) + exact;
    return t < 0 ? 0 : static_cast<uint64_t>(t);
}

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
