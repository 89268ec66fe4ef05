// Turning a log into the frames replay sends.
#include <gtest/gtest.h>

#include <cstdio>

#include "commands/replay_plan.h"
#include "formats/frame_syntax.h"

using namespace cli;

namespace {
// Runs the same two steps for every row: read the mappings, then plan the log. A bad mapping ends
// it before a file is made, with the reason from parseMapping in why; otherwise why comes from
// planReplay.
bool plan(const std::string& log, const std::vector<std::string>& mappingTexts, ReplayLog& out, std::string& why) {
    std::vector<InterfaceMapping> mappings;
    for (const std::string& text : mappingTexts) {
        InterfaceMapping m;
        if (!parseMapping(text, m, why)) return false;
        mappings.push_back(m);
    }
    // planReplay reads a FILE*, so the text goes through a temporary file, which the system
    // removes when it is closed. It is opened in binary mode, so the \r\n endings in the rows
    // arrive unchanged.
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        why = "no temporary file";
        return false;
    }
    std::fwrite(log.data(), 1, log.size(), file);
    // C requires a repositioning call between writing and reading the same stream, and the reader
    // has to start at the first byte.
    std::rewind(file);
    // The result is kept in a variable so that the file is closed on success and failure alike.
    const bool planned = planReplay(file, mappings, out, why);
    std::fclose(file);
    return planned;
}

// "+250000 can1 123#01": offset, channel and frame of a planned frame.
std::string describe(const PlannedFrame& p) {
    return "+" + std::to_string(p.offsetUs) + " " + interfaceName(p.channel) + " " + formatCompact(p.frame);
}
}  // namespace

TEST(ReplayPlan, ReadsTheLogsOfOtherTools) {
    // Offsets count in microseconds from the first frame that will be sent, not from the first
    // line. In the vcan row the error frame at 0.1 is skipped, so 0.2 becomes +0 and 0.4 becomes
    // +200000. Skipped lines leave their time as a gap. Once there is a mapping, interfaces it
    // does not name are left out.
    const struct {
        const char* source;
        std::string log;
        std::vector<std::string> mappings;
        std::vector<std::string> frames;
        // Lines that were passed over, by kind. Blank lines and frames of unmapped interfaces are
        // in none of them: the hand-written log has a comment, a header and an indented line,
        // hence 3, and its empty line adds nothing.
        uint64_t other, fd, error;
    } cases[] = {
        {"dualcan dump -L, candump -L",
         "(1436509052.249713) can0 123#DEADBEEF\n(1436509052.499713) can1 12345678#R\n(1436509053.249714) can0 7FF#R8\n",
         {},
         {"+0 can0 123#DEADBEEF", "+250000 can1 12345678#R", "+1000001 can0 7FF#R8"},
         0, 0, 0},
        {"python-can CanutilsLogWriter",
         "(1700000000.123456) can0 123#DEADBEEF R\n(1700000000.200000) can1 18FEF100#0102 T\n"
         "(1700000000.300000) can0 7FF#R R\n(1700000000.400000) can0 00000100##0000000000000000000000000 R\n"
         "(1700000000.500000) can0 000# R\n",
         {},
         {"+0 can0 123#DEADBEEF", "+76544 can1 18FEF100#0102", "+176544 can0 7FF#R", "+376544 can0 000#"},
         0, 1, 0},
        {"asc2log",
         "(1798114599.747351) can0 123#DEADBEEF R\n(1798114599.823895) can1 18FEF100#0102 T\n"
         "(1798114599.923895) can0 7FF#R4 R\n",
         {},
         {"+0 can0 123#DEADBEEF", "+76544 can1 18FEF100#0102", "+176544 can0 7FF#R4"},
         0, 0, 0},
        {"candump -l of vcan interfaces, mapped; error frames and DLC codes above 8",
         "(0.100000) vcan0 20000080#0000000000000000\n(0.200000) vcan0 123#0011223344556677_C\n"
         "(0.300000) vcan1 456#01\n(0.400000) vcan0 1FFFFFFF#\n",
         {"can3=vcan0"},
         {"+0 can3 123#0011223344556677", "+200000 can3 1FFFFFFF#"},
         0, 0, 1},
        {"hand-written, with stray text",
         "# a comment\nheader line\n\n(5.5) can2 001#01 anything else here\n  indented text\r\n(6.000001)\tcan2\t002#02\r\n",
         {},
         {"+0 can2 001#01", "+500001 can2 002#02"},
         3, 0, 0},
        {"two mappings, one unmapped interface skipped",
         "(1.0) can0 001#\n(1.1) can1 002#\n(1.2) can2 003#\n", {"can1=can0", "can0=can2"},
         {"+0 can1 001#", "+200000 can0 003#"},
         0, 0, 0},
    };
    for (const auto& c : cases) {
        ReplayLog log;
        std::string why;
        ASSERT_TRUE(plan(c.log, c.mappings, log, why)) << c.source << ": " << why;
        std::vector<std::string> frames;
        // Compared as text, so a failure prints the whole plan in readable form.
        for (const PlannedFrame& p : log.frames) frames.push_back(describe(p));
        EXPECT_EQ(frames, c.frames) << c.source;
        EXPECT_EQ(log.skipped.otherLines, c.other) << c.source;
        EXPECT_EQ(log.skipped.fdFrames, c.fd) << c.source;
        EXPECT_EQ(log.skipped.errorFrames, c.error) << c.source;
    }
}

TEST(ReplayPlan, ErrorsNameTheLineOrTheMapping) {
    const struct {
        const char* log;
        std::vector<std::string> mappings;
        const char* why;
    } cases[] = {
        {"(1.000000) can0 123#00\n(2.000000) can0 123#0\n", {}, "2: data has an odd number"},
        {"(1.000000) can0 123#00\n(2.000000) vcan0 123#00\n", {}, "2: interface 'vcan0' is not ours; map it, like can0=vcan0"},
        {"\n\n(1.0) can0\n", {}, "3: a log line has three fields"},
        {"(1.0) can0 123#00\n(1.1) can1 123#00\n", {"can2=vcan9"},
         "mapping can2=vcan9: the log has no interface vcan9 (it has can0 can1)"},
        {"# nothing\n", {"can2=can0"}, "mapping can2=can0: the log has no interface can0 (it has no frames)"},
        {"", {"can0"}, "SEND_INTERFACE=LOG_INTERFACE"},
        {"", {"vcan0=can0"}, "not an interface name"},
        {"", {"can0="}, "SEND_INTERFACE=LOG_INTERFACE"},
    };
    for (const auto& c : cases) {
        ReplayLog log;
        std::string why;
        EXPECT_FALSE(plan(c.log, c.mappings, log, why)) << c.log;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.log << " gave: " << why;
        EXPECT_TRUE(log.frames.empty());
    }
}
