// Receive filters: each row is a filter list and the frames of one fixed set
// that must pass it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arguments/filter.h"

using namespace cli;

namespace {
// The identifier and the extended flag are independent: 0x123 can be either a standard or an
// extended frame, and the filters must tell them apart.
Frame make(uint32_t id, bool extended = false, bool remote = false) {
    Frame f;
    f.id = id;
    f.extended = extended;
    f.remote = remote;
    return f;
}

// The frames every row is tried with, by index.
const Frame FRAMES[] = {
    make(0x123),                    // 0
    make(0x124),                    // 1
    make(0x123, false, true),       // 2 remote
    make(0x00000123, true),         // 3 extended, same low bits
    make(0x12345678, true),         // 4
    make(0x12345679, true),         // 5
    make(0x7FF),                    // 6
    make(0x400),                    // 7
};
// Rows refer to frames by index, so add new frames at the end; one put in the middle would shift
// the numbers in the rows.
constexpr std::size_t FRAME_COUNT = sizeof FRAMES / sizeof FRAMES[0];

struct Row {
    const char* arg;
    // Must be in ascending order, because the indices are compared as text in the order of FRAMES.
    std::vector<std::size_t> passing;
};

// A plain mask ignores the frame kind, so 123:7FF passes 0, 2 and 3. Mask bit 31 also compares the
// extended flag and drops 3; bit 30 compares the remote flag and drops 2. Eight identifier digits
// ask for an extended frame. Several filters pass a frame if one matches, but with j all must:
// 400:400 gives 4, 5, 6, 7 and 7FF~7FF then removes 6.
const Row ROWS[] = {
    {"can0", {0, 1, 2, 3, 4, 5, 6, 7}},
    {"can0,123:7FF", {0, 2, 3}},
    {"can0,123:C00007FF", {0}},
    {"can0,123:800007FF", {0, 2}},
    {"can0,123~7FF", {1, 4, 5, 6, 7}},
    {"can0,120:7F0", {0, 1, 2, 3}},
    {"can0,12345678:1FFFFFFF", {4}},
    {"can0,12345678:1FFFFFF0", {4, 5}},
    {"can0,00000123:1FFFFFFF", {3}},
    {"can0,123:7FF,7FF:7FF", {0, 2, 3, 6}},
    {"can0,400:400", {4, 5, 6, 7}},
    {"can0,400:400,7FF~7FF,j", {4, 5, 7}},
    {"can0,0:0", {0, 1, 2, 3, 4, 5, 6, 7}},
    {"can0,0~0", {}},
};

std::string passingText(const FilterSet& set) {
    std::string s;
    for (std::size_t i = 0; i < FRAME_COUNT; ++i) {
        if (passes(set, FRAMES[i])) s += std::to_string(i) + " ";
    }
    return s;
}

TEST(Filter, EachListPassesExactlyItsFrames) {
    for (const Row& row : ROWS) {
        InterfaceArg arg;
        std::string why;
        ASSERT_TRUE(parseInterfaceArg(row.arg, arg, why)) << row.arg << ": " << why;
        std::string expected;
        // Joined exactly as passingText does, trailing space included, so an empty list gives an
        // empty string on both sides.
        for (std::size_t i : row.passing) expected += std::to_string(i) + " ";
        EXPECT_EQ(passingText(arg.filters), expected) << row.arg;
    }
}

TEST(Filter, InterfaceSpecNamesTheChannel) {
    InterfaceArg arg;
    std::string why;
    ASSERT_TRUE(parseInterfaceArg("can3,123:7FF", arg, why)) << why;
    // can3 is channel 1 of device 1, which fits two channels per device counted from zero: 3 = 1 *
    // 2 + 1.
    EXPECT_EQ(arg.channel.device, 1u);
    EXPECT_EQ(arg.channel.channel, 1u);
    EXPECT_EQ(arg.filters.filters.size(), 1u);
}

TEST(Filter, RejectsMalformedFilters) {
    // The second column is only a part of the expected message. In the last row the first filter
    // is valid, and the message must still quote the piece that is wrong.
    const struct {
        const char* arg;
        const char* why;
    } cases[] = {
        {"can0,123", "id:mask or id~mask"},
        {"can0,123:", "hex digits"},
        {":7FF", "interface name"},
        {"can0,:7FF", "hex digits"},
        {"can0,12G:7FF", "hex digits"},
        {"can0,123:123456789", "hex digits"},
        {"can0,", "id:mask"},
        {"vcan0,123:7FF", "interface name"},
        {"can0,123:7FF,#FFFF", "'#FFFF'"},
    };
    for (const auto& c : cases) {
        InterfaceArg arg;
        std::string why;
        EXPECT_FALSE(parseInterfaceArg(c.arg, arg, why)) << c.arg;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.arg << " gave: " << why;
    }
}

}  // namespace
