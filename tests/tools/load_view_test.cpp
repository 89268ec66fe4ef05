// The lines of the load command and the progress line of gen and replay.
#include <gtest/gtest.h>

#include "commands/progress.h"
#include "formats/load_view.h"

using namespace cli;

// Status words, error codes and counters are turned into one terminal line, and the tests build it
// up from its parts: first the bar, then the flag names, then the full line at several widths. The
// progress text of a send is checked last. Bar cells are rounded down, so with ten cells 9 percent
// fills none and 55 fills five; anything above 100 counts as full.
TEST(LoadView, BarFillsInProportion) {
    const struct {
        uint8_t percent;
        const char* bar;
    } cases[] = {
        {0, "[..........]"}, {9, "[..........]"}, {10, "[#.........]"}, {55, "[#####.....]"},
        {100, "[##########]"}, {200, "[##########]"},
    };
    for (const auto& c : cases) EXPECT_EQ(loadBar(c.percent, 10), c.bar) << int(c.percent);
}

TEST(LoadView, StatusWordAndFlags) {
    // The high byte 0x2D is the load, 45 percent, and the low byte 0x48 holds the flags.
    const LoadSample s = sampleFromStatus(0x2D48);
    EXPECT_EQ(s.loadPercent, 45);
    EXPECT_EQ(s.flags, 0x48);
    EXPECT_EQ(flagNames(0x48), "warning,overrun");
    EXPECT_EQ(flagNames(0xE8), "bus-off,passive,warning,overrun");
    // 0x17 has exactly the bits that 0xE8 lacks.
    EXPECT_EQ(flagNames(0x17), "ok") << "bits without a name are not reported";
}

namespace {
LoadRow rowOf(const char* name, uint16_t status, bool statusKnown, uint32_t code, uint8_t rx, uint8_t tx) {
    LoadRow r{name, sampleFromStatus(status)};
    r.sample.statusKnown = statusKnown;
    r.sample.errorCode = code;
    r.sample.detail[1] = rx;
    r.sample.detail[2] = tx;
    return r;
}
}  // namespace

// The bars take what the longest line leaves; a line too long for its
// columns shortens the error names, then leaves out its bar, and keeps the
// counters.
TEST(LoadView, LinesFitTheirColumnsAndKeepTheCounters) {
    const LoadRow quiet = rowOf("can0", 0x0000, true, 0, 0, 0);
    const LoadRow busError = rowOf("can1", 0x3200, true, 0x10, 8, 0);
    // A transmitter past 96 errors that no one acknowledged, and a lost write.
    const LoadRow many = rowOf("can1", 0x2D48, true, 0x4012, 5, 134);
    const LoadRow unknown = rowOf("can1", 0x0000, false, 0x20400, 0, 0);
    const struct {
        std::vector<LoadRow> rows;
        std::size_t columns;
        std::vector<std::string> lines;
    } cases[] = {
        {{quiet}, 80, {"can0  [" + std::string(39, '.') + "]    0%  ok  no errors  tx 0 rx 0"}},
        {{quiet}, 200, {"can0  [" + std::string(100, '.') + "]    0%  ok  no errors  tx 0 rx 0"}},
        {{busError}, 60, {"can1  [#########..........]   50%  ok  bus-error  tx 0 rx 8"}},
        {{busError}, 40, {"can1     50%  ok  bus-err  tx 0 rx 8"}},
        {{many}, 80, {"can1     45%  warning,overrun  tx-warn,no-ack,bus-err,wr-fail  tx 134 rx 5"}},
        {{many}, 120,
         {"can1  [######.........]   45%  warning,overrun  tx-error-warning,no-acknowledgement,bus-error,write-failed  "
          "tx 134 rx 5"}},
        // One bar width for the block: what the longer line leaves.
        {{quiet, many}, 110,
         {"can0  [" + std::string(33, '.') + "]    0%  ok  no errors  tx 0 rx 0",
          "can1  [" + std::string(14, '#') + std::string(19, '.') +
              "]   45%  warning,overrun  tx-warn,no-ack,bus-err,wr-fail  tx 134 rx 5"}},
        {{unknown}, 80, {"can1  no status from adapter  not-open,0x20000  tx 0 rx 0"}},
        // Too narrow even without the bar: cut, never wrapped.
        {{many}, 30, {"can1     45%  warning,overrun"}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = formatLoadLines(c.rows, c.columns);
        EXPECT_EQ(lines, c.lines) << c.columns << " columns";
        for (const std::string& line : lines) EXPECT_LT(line.size(), c.columns) << line;
    }
}

// On a terminal: the header once, each sample over the one before, and
// after a resize a cleared screen, so no line of the old width stays.
TEST(LoadView, RedrawLeavesNoOldLines) {
    const std::string header = loadHeader("btr 0x1234");
    EXPECT_EQ(header, "bus load at btr 0x1234 (Ctrl-C stops)");
    EXPECT_LE(header.size(), 40u);
    const std::vector<std::string> lines = {"can0  a", "can1  b"};
    EXPECT_EQ(terminalRedraw(header, lines, 0, false), "can0  a\x1b[K\ncan1  b\x1b[K\n\x1b[J");
    EXPECT_EQ(terminalRedraw(header, lines, 2, false), "\x1b[2Acan0  a\x1b[K\ncan1  b\x1b[K\n\x1b[J");
    EXPECT_EQ(terminalRedraw(header, lines, 2, true),
              "\x1b[H\x1b[2J" + header + "\ncan0  a\x1b[K\ncan1  b\x1b[K\n\x1b[J");
}

TEST(ProgressLine, FiguresOfASend) {
    EXPECT_EQ(formatProgress(1, 0, 1000), "sent 1 frames  0.0 s") << "no rate from the first moments";
    EXPECT_EQ(formatProgress(2500, 0, 2500000), "sent 2,500 frames  1000 frames/s  2.5 s");
    EXPECT_EQ(formatProgress(100, 20000, 250000), "sent 100 of 20,000 frames  400 frames/s  0.2 s");
    EXPECT_EQ(formatProgress(1234567, 1234567, 1000000), "sent 1,234,567 of 1,234,567 frames  1234567 frames/s  1.0 s");
}
