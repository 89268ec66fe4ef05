// The lines of the load command and the progress line of gen and replay.
#include <gtest/gtest.h>

#include "commands/progress.h"
#include "formats/load_view.h"

using namespace cli;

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
    const LoadSample s = sampleFromStatus(0x2D48);
    EXPECT_EQ(s.loadPercent, 45);
    EXPECT_EQ(s.flags, 0x48);
    EXPECT_EQ(flagNames(0x48), "warning,overrun");
    EXPECT_EQ(flagNames(0xE8), "bus-off,passive,warning,overrun");
    EXPECT_EQ(flagNames(0x17), "ok") << "bits without a name are not reported";
}

TEST(LoadView, LineFitsItsColumnsAndNamesTheErrorsAsDumpDoes) {
    const struct {
        uint16_t status;
        bool statusKnown;
        uint32_t code;
        uint8_t rx, tx;
        std::size_t columns;
        const char* line;
    } cases[] = {
        {0x0000, true, 0, 0, 0, 80, "can1  [.........................]    0%  ok  no errors  tx 0 rx 0"},
        // The bar shrinks to what the columns leave, down to 10 cells.
        {0x3200, true, 0x10, 8, 0, 200, "can1  [############.............]   50%  ok  bus-error  tx 0 rx 8"},
        {0x3200, true, 0x10, 8, 0, 60, "can1  [#########..........]   50%  ok  bus-error  tx 0 rx 8"},
        {0x3200, true, 0x10, 8, 0, 40, "can1  [#####.....]   50%  ok  bus-error"},
        // A transmitter past 96 errors that no one acknowledged, and a lost write.
        {0x2D48, true, 0x4012, 5, 134, 80,
         "can1  [####......]   45%  warning,overrun  tx-error-warning,no-acknowledgement,"},
        {0x2D48, true, 0x4012, 5, 134, 120,
         "can1  [######.........]   45%  warning,overrun  tx-error-warning,no-acknowledgement,bus-error,"
         "write-failed  tx 134 rx 5"},
        {0x0000, true, 0x81, 130, 2, 80, "can1  [..................]    0%  ok  rx-overflow,rx-error-passive  tx 2 rx 130"},
        {0x0000, false, 0x20400, 0, 0, 80, "can1  no status from adapter  not-open,0x20000  tx 0 rx 0"},
    };
    for (const auto& c : cases) {
        LoadSample s = sampleFromStatus(c.status);
        s.statusKnown = c.statusKnown;
        s.errorCode = c.code;
        s.detail[1] = c.rx;
        s.detail[2] = c.tx;
        const std::string line = formatLoadLine("can1", s, c.columns);
        EXPECT_EQ(line, c.line) << c.columns << " columns";
        EXPECT_LT(line.size(), c.columns) << "a line as wide as the terminal wraps";
    }
}

TEST(ProgressLine, FiguresOfASend) {
    EXPECT_EQ(formatProgress(1, 0, 1000), "sent 1 frames  0.0 s") << "no rate from the first moments";
    EXPECT_EQ(formatProgress(2500, 0, 2500000), "sent 2,500 frames  1000 frames/s  2.5 s");
    EXPECT_EQ(formatProgress(100, 20000, 250000), "sent 100 of 20,000 frames  400 frames/s  0.2 s");
    EXPECT_EQ(formatProgress(1234567, 1234567, 1000000), "sent 1,234,567 of 1,234,567 frames  1234567 frames/s  1.0 s");
}
