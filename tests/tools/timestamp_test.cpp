// Time stamps: extending the adapter's 32-bit stamps and the -t columns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "formats/timestamp.h"

using namespace cli;

namespace {
// tests/data/stamp_sequences.txt, which the python tests read too.
const char SEQUENCES[] =
#include "stamp_sequences.inc"
    ;

// Base 0 lets the table mix decimal and 0x-prefixed hex; a leading 0 means octal, and a word that
// is no number yields 0 without an error.
uint64_t number(const std::string& word) { return std::strtoull(word.c_str(), nullptr, 0); }
}  // namespace

// A "case NAME" line begins a sequence; each "read HOST_US : STAMPS -> TIMES" line after it is one
// batch, checked stamp by stamp.
TEST(StampClock, TheSharedSequences) {
    std::istringstream table(SEQUENCES);
    std::string line, name;
    StampClock clock;
    int reads = 0;
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word[0] == '#') continue;
        if (word == "case") {
            words >> name;
            // Reads within a case share one clock, so what it carries from read to read is under
            // test; a new case must not inherit it.
            clock = StampClock();
            continue;
        }
        ASSERT_EQ(word, "read") << line;
        words >> word;
        const uint64_t hostUs = number(word);
        std::vector<uint32_t> stamps;
        std::vector<uint64_t> expected;
        // The next loop consumes "->" as it stops, leaving only the expected times for the one
        // after.
        words >> word;  // ":"
        while (words >> word && word != "->") stamps.push_back(static_cast<uint32_t>(number(word)));
        while (words >> word) expected.push_back(number(word));
        ASSERT_EQ(stamps.size(), expected.size()) << line;
        // Wall and monotonic clocks 1000 s apart: the times keep that offset.
        constexpr uint64_t WALL_AHEAD = 1000000000;
        // Every read pairs its last stamp with the host time before any stamp is converted. A read
        // line therefore needs at least one stamp, as back() on an empty vector is undefined.
        clock.startAt(stamps.back(), hostUs, hostUs + WALL_AHEAD);
        for (size_t i = 0; i < stamps.size(); ++i) {
            EXPECT_EQ(clock.wallUs(stamps[i], hostUs), expected[i] + WALL_AHEAD) << name << ": " << line;
        }
        ++reads;
    }
    // Keeps an empty or cut-off table from passing with nothing compared.
    EXPECT_GT(reads, 20);
}

namespace {
std::string fixedDate(int64_t seconds) { return "date-" + std::to_string(seconds); }
}  // namespace

// From 052.249713 to 052.250000 is 287 us; the third frame is 1000001 us after the second (Delta)
// but 1000288 us after the first (Zero).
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
        // Starting from None, a rejected text must still end with None.
        StampMode mode = StampMode::None;
        std::string why;
        EXPECT_EQ(parseStampMode(c.text, mode, why), c.ok) << c.text;
        EXPECT_EQ(mode, c.mode) << c.text;
    }
}
