// The 32-to-64-bit stamp rule over sequences of stamps, with the host time
// elapsed before each where the caller knows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/stamp_extend.h"

namespace {

constexpr uint64_t kTurn = uint64_t{1} << 32;  // where the first stamp goes
constexpr uint64_t kMinute = 60000000;
constexpr int64_t kNoHost = -1;  // dualcan_stamp_extend, no host time

struct Step {
    uint32_t stamp;
    int64_t elapsedUs;  // kNoHost, or host time since the previous call
    uint64_t time;      // expected 64-bit time
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const std::vector<Case> kCases = {
    {"the_first_stamp_goes_in_the_second_turn", {{5, kNoHost, kTurn + 5}}},
    {"later_stamps_count_on", {{100, kNoHost, kTurn + 100}, {600, kNoHost, kTurn + 600}, {600, 0, kTurn + 600}}},
    {"an_older_stamp_stays_older_and_leaves_the_newest",
     {{1000, kNoHost, kTurn + 1000}, {900, kNoHost, kTurn + 900}, {950, 20, kTurn + 950}, {1100, kNoHost, kTurn + 1100}}},
    {"a_time_base_far_back_stays_older",
     {{2000000000, kNoHost, kTurn + 2000000000}, {5, 1000, kTurn + 5}, {2000000100, kNoHost, kTurn + 2000000100}}},
    {"the_wrap_counts_forward", {{0xFFFFFFF0u, kNoHost, kTurn + 0xFFFFFFF0u}, {0x10, kNoHost, 2 * kTurn + 0x10}}},
    {"older_across_the_wrap_at_the_start", {{0x10, kNoHost, kTurn + 0x10}, {0xFFFFFFF0u, kNoHost, kTurn - 0x10}}},
    {"older_across_the_wrap_later_on",
     {{0xFFFFFF00u, kNoHost, kTurn + 0xFFFFFF00u},
      {0x100, kNoHost, 2 * kTurn + 0x100},
      {0xFFFFFFF0u, kNoHost, kTurn + 0xFFFFFFF0u},
      {0x200, kNoHost, 2 * kTurn + 0x200}}},
    {"just_under_half_a_wrap_is_later", {{0, kNoHost, kTurn}, {0x7FFFFFFFu, kNoHost, kTurn + 0x7FFFFFFFu}}},
    {"exactly_half_a_wrap_is_older", {{0, kNoHost, kTurn}, {0x80000000u, kNoHost, kTurn - 0x80000000u}}},
    // An idle of 40 minutes is more than half a wrap: the stamps alone take
    // the next frame as older, the host's clock places it.
    {"forty_minutes_idle_without_the_host", {{0x10, kNoHost, kTurn + 0x10}, {2400000016u, kNoHost, 2400000016u}}},
    {"forty_minutes_idle_timed_by_the_host",
     {{0x10, kNoHost, kTurn + 0x10}, {2400000016u, 40 * kMinute, kTurn + 2400000016u}}},
    {"three_wraps_and_ten_milliseconds_idle",
     {{1000, kNoHost, kTurn + 1000}, {11000, int64_t(3 * kTurn + 10000), 4 * kTurn + 11000}}},
    // The host clock may be far out over a long idle and still place the
    // turn: here 20 minutes short over three wraps.
    {"three_wraps_timed_twenty_minutes_short",
     {{23, kNoHost, kTurn + 23}, {23, int64_t(3 * kTurn - 20 * kMinute), 4 * kTurn + 23}}},
    {"a_stamp_older_than_the_newest_after_a_host_gap",
     {{5000, kNoHost, kTurn + 5000}, {4000, 3000, kTurn + 4000}, {9000, 2000, kTurn + 9000}}},
};

TEST(StampExtend, Sequences) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        struct dualcan_stamp_extend s;
        dualcan_stamp_extend_init(&s);
        uint64_t newest = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(i);
            const uint64_t t = step.elapsedUs == kNoHost
                                   ? dualcan_stamp_extend(&s, step.stamp)
                                   : dualcan_stamp_extend_after(&s, step.stamp, uint64_t(step.elapsedUs));
            EXPECT_EQ(t, step.time);
            EXPECT_EQ(uint32_t(t), step.stamp);
            newest = i == 0 || t > newest ? t : newest;
            EXPECT_EQ(s.newest, newest);
        }
    }
}

TEST(StampExtend, AnAbsurdHostTimeOnTheMaximum) {
    struct dualcan_stamp_extend s;
    dualcan_stamp_extend_init(&s);
    dualcan_stamp_extend(&s, 7);
    EXPECT_EQ(dualcan_stamp_extend_after(&s, 9, UINT64_MAX), kTurn + 9);
}

}  // namespace
