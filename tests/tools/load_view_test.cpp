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

TEST(LoadView, LineShowsLoadFlagsAndErrorRecord) {
    LoadSample s = sampleFromStatus(0x2D48);
    s.errorCode = 0x4002;
    s.detail[1] = 0x05;
    s.detail[2] = 0x86;
    EXPECT_EQ(formatLoadLine("can1", s),
              "can1  [###########..............]  45%  flags 48 warning,overrun  error 00004002  detail 00 05 86 00");
    s.statusKnown = false;
    EXPECT_EQ(formatLoadLine("can1", s), "can1  no status from adapter  error 00004002  detail 00 05 86 00");
}

TEST(ProgressLine, FiguresOfASend) {
    EXPECT_EQ(formatProgress(1, 1000), "sent 1 frames  0.0 s") << "no rate from the first moments";
    EXPECT_EQ(formatProgress(2500, 2500000), "sent 2500 frames  1000 frames/s  2.5 s");
}
