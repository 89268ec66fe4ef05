// Time stamps of received frames. The adapter stamps each frame with the low
// 32 bits of its microsecond clock, which wrap every 71.6 minutes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/stamp_extend.h"
#include "protocol/stamp_mapping.h"

namespace cli {

// One adapter's stamps on the host's clocks: the shared rules of
// protocol/stamp_extend.h (32 to 64 bits) and protocol/stamp_mapping.h
// (adapter time to host time, offset and drift from the lower envelope of
// the reads), the same as python's (can_dualcan/stamps.py) and checked
// against the same table of sequences (tests/data/stamp_sequences.txt).
// Call startAt once per read with frames, then wallUs for each of them.
// A frame's time is when it was on the bus, never after the read that
// brought it. Wall-clock times keep the offset between the two host clocks
// of the first read.
class StampClock {
public:
    StampClock();

    // Before the frames of each read: the newest stamp among them and the
    // host clocks just after the read.
    void startAt(uint32_t newestStamp, uint64_t monoUs, uint64_t wallUs);

    // Wall-clock microseconds of a frame stamped `stamp` from the read after
    // which the monotonic clock read monoUs.
    uint64_t wallUs(uint32_t stamp, uint64_t monoUs) const;

    // Whether the reads span the mapping's settling time: frames of earlier
    // reads, mapped now, may be too late by the backlog they waited in.
    bool settled(uint64_t monoUs) const;

private:
    struct dualcan_stamp_extend extend_;
    struct dualcan_stamp_mapping mapping_;
    uint64_t previousMonoUs_ = 0;
    int64_t wallAheadUs_ = 0;  // wall minus monotonic at the first read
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
