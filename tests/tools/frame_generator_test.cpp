// Patterns of the gen command.
#include <gtest/gtest.h>

#include <set>

#include "commands/frame_generator.h"

using namespace cli;

namespace {
// Settings are parsed from the same pattern texts in each test, handed to a generator, and the
// frames it returns from next() are checked in sequence. The tests cover counting, fixed and
// random patterns, then texts the parsers must refuse. A null length leaves lengthGiven false, so
// that a fixed payload can set the length itself. Parse failures use EXPECT because ASSERT needs a
// function returning void.
GenSettings settings(const char* id, const char* length, const char* data) {
    GenSettings s;
    std::string why;
    EXPECT_TRUE(parseIdPattern(id, s.id, why)) << why;
    EXPECT_TRUE(parseDataPattern(data, s.data, why)) << why;
    if (length != nullptr) {
        EXPECT_TRUE(parseLengthPattern(length, s.length, why)) << why;
        s.lengthGiven = true;
    }
    return s;
}
}  // namespace

TEST(FrameGenerator, IncrementingIdentifierWrapsAtItsFormat) {
    GenSettings s = settings("i", "1", "i");
    FrameGenerator standard(s, 1);
    // The 0x800 standard identifiers run from 0 to 0x7FF, so the next call must start again at 0.
    // ASSERT stops at the first mismatch instead of reporting thousands.
    for (uint32_t i = 0; i < 0x800; ++i) ASSERT_EQ(standard.next().id, i);
    EXPECT_EQ(standard.next().id, 0u);
    s.extended = true;
    FrameGenerator extended(s, 1);
    // Going on to 0x8FF shows that the extended count does not wrap at 0x7FF.
    for (uint32_t i = 0; i < 0x900; ++i) ASSERT_EQ(extended.next().id, i);
}

TEST(FrameGenerator, IncrementingLengthAndPayload) {
    FrameGenerator plain(settings("123", "i", "r"), 1);
    // The second round proves that length 8 is followed by 0.
    for (uint8_t round = 0; round < 2; ++round) {
        for (uint8_t n = 0; n <= 8; ++n) ASSERT_EQ(plain.next().length, n);
    }
    // A counting payload shows its count, so its length starts at 1.
    FrameGenerator counting(settings("123", "i", "i"), 1);
    // More than 256 frames are needed before the second count byte changes. The count is stored
    // low byte first: frame 257 has length 1 + 257 % 8 = 2 and data 01 01.
    for (uint32_t i = 0; i < 300; ++i) {
        const Frame f = counting.next();
        ASSERT_EQ(f.length, 1 + i % 8) << i;
        ASSERT_EQ(f.data[0], i & 0xFF) << i;
        // A one-byte frame has no room for the high part: frame 256 has length 1, so its data[1]
        // is 0 although 256 >> 8 is 1.
        if (f.length > 1) {
            ASSERT_EQ(f.data[1], (i >> 8) & 0xFF) << i;
        }
        for (uint8_t k = f.length; k < 8; ++k) ASSERT_EQ(f.data[k], 0) << "bytes past the length are zero";
    }
}

TEST(FrameGenerator, FixedValues) {
    FrameGenerator fixed(settings("7FF", nullptr, "DEADBEEF"), 1);
    const Frame f = fixed.next();
    EXPECT_EQ(f.id, 0x7FFu);
    EXPECT_FALSE(f.extended);
    EXPECT_EQ(f.length, 4) << "the fixed payload sets the length when none is given";
    EXPECT_EQ(f.data[0], 0xDE);
    EXPECT_EQ(f.data[3], 0xEF);

    FrameGenerator longer(settings("18FEF100", "6", "AABB"), 1);
    const Frame g = longer.next();
    EXPECT_TRUE(g.extended) << "an identifier above 7FF is extended";
    EXPECT_EQ(g.length, 6);
    EXPECT_EQ(g.data[1], 0xBB);
    EXPECT_EQ(g.data[2], 0x00);

    // The value 123 would fit a standard identifier, so here the digit count alone decides.
    FrameGenerator wide(settings("00000123", "0", "r"), 1);
    EXPECT_TRUE(wide.next().extended) << "8 digits make an extended identifier";
}

TEST(FrameGenerator, RandomStaysInRangeAndMixCoversAllKinds) {
    GenSettings s = settings("r", "r", "r");
    s.mix = true;
    FrameGenerator mixed(s, 7);
    std::set<int> kinds;
    std::set<uint8_t> lengths;
    for (int i = 0; i < 2000; ++i) {
        const Frame f = mixed.next();
        ASSERT_LE(f.id, f.extended ? MAX_EXTENDED_ID : MAX_STANDARD_ID);
        ASSERT_LE(f.length, 8);
        lengths.insert(f.length);
        // The two flags make a number from 0 to 3, one for each combination of standard or
        // extended and data or remote.
        kinds.insert(f.extended * 2 + f.remote);
    }
    EXPECT_EQ(kinds.size(), 4u);
    EXPECT_EQ(lengths.size(), 9u);
}

// The limits lie just past the valid range: 20000000 is one above the largest 29-bit identifier,
// and the last payload has nine bytes.
TEST(FrameGenerator, RejectsBadModes) {
    Pattern p;
    std::string why;
    for (const char* id : {"", "x", "20000000", "123456789"}) EXPECT_FALSE(parseIdPattern(id, p, why)) << id;
    for (const char* length : {"", "9", "10", "x"}) EXPECT_FALSE(parseLengthPattern(length, p, why)) << length;
    for (const char* data : {"", "A", "XY", "001122334455667788"}) EXPECT_FALSE(parseDataPattern(data, p, why)) << data;
}
