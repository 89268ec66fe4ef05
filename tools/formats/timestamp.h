// Time stamps of received frames. The adapter stamps each frame with the low
// 32 bits of its microsecond clock, which wrap every 71.6 minutes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// The one reconstruction of the stamps' 64-bit time, the same as python's
// (can_dualcan/stamps.py) and checked against the same table of sequences
// (tests/data/stamp_sequences.txt):
// - The first read of an adapter fixes the mapping: its newest frame (the
//   last) is taken to have been stamped when the read returned.
// - Every frame then gets the one time with its stamp's low 32 bits that
//   lies nearest, within half a wrap (35.8 minutes), to the host's monotonic
//   clock at its read. So frames may come a little out of stamp order (the
//   two channels interleave, or a stamp steps back within its channel) and
//   after any silence; a frame read over 35 minutes after it was stamped is
//   taken as one a wrap later.
// - Wall-clock times keep the offset between the two host clocks of the
//   first read, so they follow the adapter's spacing of the frames.
class StampClock {
public:
    // Before the frames of each read: anchors on the first read's newest
    // stamp; does nothing after that.
    void startAt(uint32_t newestStamp, uint64_t monoUs, uint64_t wallUs);

    // Wall-clock microseconds of a frame stamped `stamp` from a read after
    // which the monotonic clock read monoUs.
    uint64_t wallUs(uint32_t stamp, uint64_t monoUs) const;

private:
    bool started_ = false;
    uint32_t anchorStamp_ = 0;
    uint64_t anchorMonoUs_ = 0;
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
