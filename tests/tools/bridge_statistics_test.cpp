// The bridge's statistics line.
#include <gtest/gtest.h>

#include "bridge/bridge_statistics.h"

using namespace cli;

// Fills a pair's counters and checks the text made from them, in both directions of the bridge.
// Zero losses are still printed, and a count of one takes the singular, as in "1 error frame".
TEST(BridgeStatistics, OneLinePerPair) {
    PairCounters c;
    c.toInterface = 10000;
    c.errorFrames = 1;
    c.toAdapter = 9990;
    c.transmitFailed = 3;
    c.queueFull = 7;
    c.socketFull = 2;
    EXPECT_EQ(formatPairStatistics("can0", "vcan0", figuresOf(c)),
              "can0=vcan0: can0->vcan0 10000 frames, 1 error frame, 0 lost (interface down); "
              "vcan0->can0 9990 frames, 3 transmit failures, 7 dropped (queue full), 2 dropped (socket buffer full)");
    // Skipped frames are mentioned only when there are some; the exact comparison above has no
    // such part.
    c.skipped = 4;
    EXPECT_NE(formatPairStatistics("can0", "vcan0", figuresOf(c)).find(", 4 skipped (not classic CAN)"), std::string::npos);
}
