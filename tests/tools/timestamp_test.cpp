// Time stamps: extending the adapter's 32-bit stamps and the -t columns.
#include <gtest/gtest.h>

#include "formats/timestamp.h"

using namespace cli;

TEST(StampClock, FollowsTheAdapterClockFromTheFirstFrame) {
    StampClock clock;
    // The wall clock at later frames does not matter, only the stamps do.
    EXPECT_EQ(clock.wallUs(1000, 5000000), 5000000u);
    EXPECT_EQ(clock.wallUs(1250, 9999999), 5000250u);
    EXPECT_EQ(clock.wallUs(1100, 0), 5000100u) << "a frame of the other channel may be a little older";
    EXPECT_EQ(clock.wallUs(1100 + 3000000, 0), 8000100u);
}

TEST(StampClock, CarriesOnAcrossTheWrapOfTheStamp) {
    StampClock clock;
    EXPECT_EQ(clock.wallUs(0xFFFFFF00u, 1000000), 1000000u);
    EXPECT_EQ(clock.wallUs(0x00000100u, 0), 1000512u);
    EXPECT_EQ(clock.wallUs(0xFFFFFFF0u, 0), 1000240u) << "back across the wrap";
}

namespace {
std::string fixedDate(int64_t seconds) { return "date-" + std::to_string(seconds); }
}  // namespace

TEST(StampColumn, ModesOverThreeFrames) {
    const uint64_t times[] = {1436509052249713ull, 1436509052250000ull, 1436509053250001ull};
    const struct {
        StampMode mode;
        const char* column[3];
    } cases[] = {
        {StampMode::None, {"", "", ""}},
        {StampMode::Absolute, {"(1436509052.249713)", "(1436509052.250000)", "(1436509053.250001)"}},
        {StampMode::Delta, {"(000.000000)", "(000.000287)", "(001.000001)"}},
        {StampMode::Zero, {"(000.000000)", "(000.000287)", "(001.000288)"}},
        {StampMode::Date, {"(date-1436509052.249713)", "(date-1436509052.250000)", "(date-1436509053.250001)"}},
    };
    for (const auto& c : cases) {
        StampColumn column(c.mode, fixedDate);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(column.next(times[i]), c.column[i]) << static_cast<int>(c.mode) << i;
    }
}

TEST(StampColumn, ParsesTheModeLetters) {
    const struct {
        const char* text;
        bool ok;
        StampMode mode;
    } cases[] = {
        {"a", true, StampMode::Absolute}, {"d", true, StampMode::Delta}, {"z", true, StampMode::Zero},
        {"A", true, StampMode::Date},     {"Z", false, StampMode::None}, {"", false, StampMode::None},
        {"az", false, StampMode::None},
    };
    for (const auto& c : cases) {
        StampMode mode = StampMode::None;
        std::string why;
        EXPECT_EQ(parseStampMode(c.text, mode, why), c.ok) << c.text;
        EXPECT_EQ(mode, c.mode) << c.text;
    }
}

TEST(StampClock, ResolvesTheTurnOfTheStampFromTheWallClock) {
    // A frame 40 minutes after the first: its stamp alone is ambiguous, the
    // wall clock at reception tells which turn it is on.
    constexpr uint64_t minute = 60000000ull;
    constexpr uint64_t turn = 1ull << 32;
    StampClock clock;
    const uint64_t start = 1436509052249713ull;
    EXPECT_EQ(clock.wallUs(0x10, start), start);
    const uint64_t later = 40 * minute + 123;
    EXPECT_EQ(clock.wallUs(static_cast<uint32_t>(0x10 + later), start + later + 5000), start + later);
    const uint64_t muchLater = 3 * turn + 7;
    EXPECT_EQ(clock.wallUs(static_cast<uint32_t>(0x10 + muchLater), start + muchLater - 20 * minute),
              start + muchLater);
}
