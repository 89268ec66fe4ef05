// The compact frame form, the dump columns and log lines.
#include <gtest/gtest.h>

#include <vector>

#include "formats/frame_syntax.h"

using namespace cli;

namespace {
// Expected frames built here are compared with what the parsers return, and are also the input of
// the formatters. The tests go from the compact form to the dump columns, then to whole log lines,
// whose frame field follows the same compact syntax, and end with the text column. The length is
// stored as given, independent of data, which lets a test build a length code of 12 with 8 bytes.
// The data must fit the array in Frame, since the copy loop does not check it.
Frame frame(uint32_t id, bool extended, bool remote, uint8_t length, std::vector<uint8_t> data = {}) {
    Frame f;
    f.id = id;
    f.extended = extended;
    f.remote = remote;
    f.length = length;
    for (std::size_t i = 0; i < data.size(); ++i) f.data[i] = data[i];
    return f;
}

// Writing back need not give the input: dots go, hex digits become upper case, and R0 becomes R.
struct GoodFrame {
    const char* text;
    Frame expected;
    const char* compact;  // how it is written back
};

// The digit count picks the format, not the value: 000# is standard and 00000000# is extended,
// though both identifiers are 0.
const GoodFrame GOOD_FRAMES[] = {
    {"123#DEADBEEF", frame(0x123, false, false, 4, {0xDE, 0xAD, 0xBE, 0xEF}), "123#DEADBEEF"},
    {"12345678#00.11.22", frame(0x12345678, true, false, 3, {0x00, 0x11, 0x22}), "12345678#001122"},
    {"7ff#0102030405060708", frame(0x7FF, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}), "7FF#0102030405060708"},
    {"000#", frame(0, false, false, 0), "000#"},
    {"00000000#", frame(0, true, false, 0), "00000000#"},
    {"1FFFFFFF#ab", frame(0x1FFFFFFF, true, false, 1, {0xAB}), "1FFFFFFF#AB"},
    {"123#R", frame(0x123, false, true, 0), "123#R"},
    {"123#R4", frame(0x123, false, true, 4), "123#R4"},
    {"18FEF100#r8", frame(0x18FEF100, true, true, 8), "18FEF100#R8"},
    {"123#R0", frame(0x123, false, true, 0), "123#R"},
};

TEST(FrameSyntax, ParsesAndWritesBackCompactForm) {
    for (const GoodFrame& c : GOOD_FRAMES) {
        Frame f;
        std::string why;
        ASSERT_TRUE(parseFrame(c.text, f, why)) << c.text << ": " << why;
        EXPECT_EQ(f, c.expected) << c.text;
        // The flag gets its own check so that a failure names it; it is what separates 000# from
        // 00000000#.
        EXPECT_EQ(f.extended, c.expected.extended) << c.text;
        EXPECT_EQ(formatCompact(f), c.compact) << c.text;
    }
}

// The reason is a fragment that must occur in the message, so the wording around it may change.
// Broken log lines use this type too.
struct BadFrame {
    const char* text;
    const char* why;
};

// A dot is accepted between two bytes, but not at either end or doubled. A remote length is a
// single digit up to 8, which rules out both R9 and R44. A second '#' is reported as CAN FD rather
// than as bad hexadecimal.
const BadFrame BAD_FRAMES[] = {
    {"123DEADBEEF", "no '#'"},
    {"12#00", "3 (standard) or 8 (extended)"},
    {"1234#00", "3 (standard) or 8 (extended)"},
    {"#00", "3 (standard) or 8 (extended)"},
    {"12G#00", "not hexadecimal"},
    {"800#00", "above 7FF"},
    {"20000000#00", "above 1FFFFFFF"},
    {"123#0", "odd number"},
    {"123#DEADBEE", "odd number"},
    {"123#XY", "not hexadecimal"},
    {"123#.00", "not hexadecimal"},
    {"123#00.", "not hexadecimal"},
    {"123#00..11", "not hexadecimal"},
    {"123#000102030405060708", "more than 8"},
    {"123#R9", "0..8"},
    {"123#R44", "0..8"},
    {"123##1DEAD", "CAN FD"},
};

TEST(FrameSyntax, RejectsMalformedFramesWithAReason) {
    for (const BadFrame& c : BAD_FRAMES) {
        // The output starts with a frame that matches no row, so a parser that stored part of its
        // result before failing would be caught by the last check. Callers can rely on their frame
        // surviving a failed parse.
        Frame f = frame(0x555, false, false, 1, {0x55});
        std::string why;
        EXPECT_FALSE(parseFrame(c.text, f, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << " gave: " << why;
        EXPECT_EQ(f, frame(0x555, false, false, 1, {0x55})) << c.text << " changed the output";
    }
}

TEST(FrameSyntax, ColumnsLikeTheUsualCanDump) {
    struct Case {
        Frame f;
        // Least width of the interface name, which is right-aligned after two spaces: can0 with
        // width 5 gets three leading spaces.
        std::size_t width;
        const char* line;
    } cases[] = {
        {frame(0x123, false, false, 4, {0xDE, 0xAD, 0xBE, 0xEF}), 4, "  can0  123   [4]  DE AD BE EF"},
        {frame(0x12345678, true, false, 3, {0, 0x11, 0x22}), 4, "  can0  12345678   [3]  00 11 22"},
        {frame(0x123, false, true, 0), 4, "  can0  123   [0]  remote request"},
        {frame(0x7FF, false, true, 8), 4, "  can0  7FF   [8]  remote request"},
        {frame(0x001, false, false, 0), 4, "  can0  001   [0]"},
        {frame(0x001, false, false, 1, {0x80}), 5, "   can0  001   [1]  80"},
        // A length code above 8 still carries 8 bytes.
        {frame(0x010, false, false, 12, {1, 2, 3, 4, 5, 6, 7, 8}), 4, "  can0  010   [8]  01 02 03 04 05 06 07 08"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatColumns(c.f, "can0", c.width), c.line);
}

TEST(FrameSyntax, LogLinesRoundTrip) {
    const Frame f = frame(0x123, false, false, 4, {0xDE, 0xAD, 0xBE, 0xEF});
    // The time is in microseconds: dividing by 1000000 gives 1436509052 seconds and leaves 249713
    // for the fraction.
    EXPECT_EQ(formatLogLine(1436509052249713ull, "can0", f), "(1436509052.249713) can0 123#DEADBEEF");
    // Seconds are padded to ten digits and the fraction to six, so the 1 left over from 1000001
    // becomes .000001.
    EXPECT_EQ(formatLogLine(1000001, "can3", frame(0x18FEF100, true, true, 2)), "(0000000001.000001) can3 18FEF100#R2");

    LogRecord r;
    LogLine kind = LogLine::Blank;
    std::string why;
    // The carriage return and newline must not end up in the frame field, where they would count
    // as data digits.
    ASSERT_TRUE(parseLogLine("(1436509052.249713) can0 123#DEADBEEF\r\n", r, kind, why)) << why;
    EXPECT_EQ(kind, LogLine::Record);
    EXPECT_EQ(r.timeUs, 1436509052249713ull);
    EXPECT_EQ(r.interfaceName, "can0");
    EXPECT_EQ(r.frame, f);
    // A short fraction is scaled, not read as a count: .5 means 500000 microseconds, which gives
    // 12500000 in total. Tabs separate fields as well as spaces do.
    ASSERT_TRUE(parseLogLine("(12.5)\tvcan1\t12345678#R", r, kind, why)) << why;
    EXPECT_EQ(r.timeUs, 12500000u);
    EXPECT_EQ(r.interfaceName, "vcan1");
    EXPECT_TRUE(r.frame.remote && r.frame.extended);
}

// Success here means that the line could be classified, not that it holds a frame, so callers must
// look at the kind before using the record. An opening parenthesis in the first column marks a
// record; one space before it makes the line Other. Fields after the frame are ignored. Identifier
// 20000080 has the error bit 20000000 set, while 1FFFFFFF, the largest without it, is still an
// ordinary record.
TEST(FrameSyntax, KindsOfLogLines) {
    const struct {
        const char* line;
        LogLine kind;
    } cases[] = {
        {"", LogLine::Blank},
        {"   ", LogLine::Blank},
        {"\r", LogLine::Blank},
        {"# written by dualcan", LogLine::Other},
        {"date Thu Dec 24 12:00:00 2026", LogLine::Other},
        {" (1.000000) can0 123#00", LogLine::Other},
        {"(1.000000) can0 123#00 R", LogLine::Record},
        {"(1.000000) can0 123#00 T extra fields", LogLine::Record},
        {"(1.000000) can0 123##1DEADBEEF", LogLine::FdFrame},
        {"(1.000000) can0 123##0", LogLine::FdFrame},
        {"(1.000000) can0 20000080#0000000000000000", LogLine::ErrorFrame},
        {"(1.000000) can0 1FFFFFFF#00", LogLine::Record},
        {"(1.000000) can0 123#0011223344556677_C", LogLine::Record},
    };
    for (const auto& c : cases) {
        LogRecord r;
        LogLine kind = LogLine::Record;
        std::string why;
        EXPECT_TRUE(parseLogLine(c.line, r, kind, why)) << c.line << ": " << why;
        EXPECT_EQ(kind, c.kind) << c.line;
    }
}

// Once a line starts like a record, a defect is an error instead of Other. The time needs a
// fraction of at most six digits, so (1) and (1.1234567) both fail. Frame defects keep the reasons
// the compact parser gives.
TEST(FrameSyntax, BrokenLogRecords) {
    const BadFrame bad[] = {
        {"(1.000000) can0", "three fields"},
        {"(1.000000)", "three fields"},
        {"(1) can0 123#00", "time stamp"},
        {"(1.1234567) can0 123#00", "time stamp"},
        {"(x.000000) can0 123#00", "time stamp"},
        {"(1.000000 can0 123#00", "time stamp"},
        {"(1.000000) can0 123#0", "odd number"},
        {"(1.000000) can0 123", "no '#'"},
    };
    for (const BadFrame& c : bad) {
        LogRecord r;
        LogLine kind = LogLine::Blank;
        std::string why;
        EXPECT_FALSE(parseLogLine(c.text, r, kind, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << " gave: " << why;
    }
}

// The quoted text starts in the same column whatever the length. Each missing byte is replaced by
// three spaces, so four bytes need 12 more than eight do. Bytes that cannot be printed, such as 00
// and 7F, show as dots, and a remote frame gets no text because it carries no data.
TEST(FrameSyntax, AsciiColumnFollowsTheDataColumn) {
    const struct {
        Frame f;
        const char* line;
    } cases[] = {
        {frame(0x123, false, false, 4, {'A', 'b', 0x00, 0x7F}), "  can0  123   [4]  41 62 00 7F               'Ab..'"},
        {frame(0x123, false, false, 8, {'0', '1', '2', '3', '4', '5', '6', '7'}),
         "  can0  123   [8]  30 31 32 33 34 35 36 37   '01234567'"},
        {frame(0x123, false, false, 0), "  can0  123   [0]                            ''"},
        {frame(0x123, false, true, 2), "  can0  123   [2]  remote request"},
    };
    // Width 0 does not cut the name, as the width is only a minimum.
    for (const auto& c : cases) EXPECT_EQ(formatColumns(c.f, "can0", 0) + asciiColumn(c.f), c.line);
}

}  // namespace
