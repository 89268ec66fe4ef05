// Error-state changes as the error frames candump prints.
#include <gtest/gtest.h>

#include "formats/error_frame.h"
#include "formats/frame_syntax.h"

using namespace cli;

TEST(ErrorFrame, ChangesBecomeCandumpErrorFrames) {
    const struct {
        ErrorState before, now;
        const char* log;  // the frame as dump -L writes it
        const char* text;
    } cases[] = {
        // A sender no one acknowledges: bus error, then warning, then passive.
        {{0, 0, 0}, {0x10, 0, 8}, "200002A0#0000000000000800", "ERRORFRAME no-acknowledgement,bus-error,error-counters tx 8 rx 0"},
        {{0x10, 0, 88}, {0x12, 0, 96}, "20000204#0008000000006000", "ERRORFRAME tx-error-warning,error-counters tx 96 rx 0"},
        {{0x12, 0, 120}, {0x13, 0, 128}, "20000204#0020000000008000", "ERRORFRAME tx-error-passive,error-counters tx 128 rx 0"},
        // A receiver of frames at another bit rate.
        {{0, 0, 0}, {0x10, 3, 0}, "20000280#0000000000000003", "ERRORFRAME bus-error,error-counters tx 0 rx 3"},
        {{0x10, 90, 0}, {0x12, 96, 0}, "20000204#0004000000000060", "ERRORFRAME rx-error-warning,error-counters tx 0 rx 96"},
        // Frames lost, and the way back.
        {{0, 0, 0}, {0x80, 0, 0}, "20000204#0001000000000000", "ERRORFRAME rx-overflow,error-counters tx 0 rx 0"},
        {{0x13, 0, 128}, {0, 0, 90}, "20000204#0040000000005A00", "ERRORFRAME back-to-error-active,error-counters tx 90 rx 0"},
        {{0, 0, 5}, {0, 0, 4}, "20000200#0000000000000400", "ERRORFRAME error-counters tx 4 rx 0"},
    };
    for (const auto& c : cases) {
        const Frame f = errorFrame(c.before, c.now);
        EXPECT_TRUE(isErrorFrame(f));
        EXPECT_EQ(formatCompact(f), c.log);
        EXPECT_EQ(describeErrorFrame(f), c.text);
    }
}

TEST(ErrorFrame, StateFromTheLibrarysErrorRecord) {
    const uint8_t detail[4] = {0x11, 7, 9, 0x22};
    const ErrorState s = errorStateOf(0x4000u | 0x0400u | 0x04u | 0x93u, detail);
    EXPECT_EQ(s.status, 0x93) << "only the adapter's status bits it names";
    EXPECT_EQ(s.rxErrors, 7);
    EXPECT_EQ(s.txErrors, 9);
    Frame data;
    data.id = 0x123;
    EXPECT_FALSE(isErrorFrame(data));
}
