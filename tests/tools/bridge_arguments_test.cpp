// The bridge's command line: pairs, queue size, --reconnect, and what it refuses.
#include <gtest/gtest.h>

#include "bridge/bridge_arguments.h"

using namespace cli;

namespace {
// Feeds whole command lines to the bridge's option handling and checks the settings or the reason
// for refusal. The helper builds a fresh program for each call, lets parseArguments fill the raw
// options, and has readBridgeSettings turn them into settings only if parsing ended with -1. Both
// stages write their reason to the same string, so a test need not know which of them refused.
struct Outcome {
    int status;  // of parseArguments: -1 to run
    bool settingsOk;
    std::string why;
    BridgeSettings settings;
};

Outcome run(const std::vector<std::string>& args) {
    const auto made = makeProgram("test program", "1.0");
    CLI::App& program = *made;
    // The options are registered with this object before parsing and it is read after it, so it
    // has to live through both steps.
    BridgeGiven given;
    addBridgeOptions(*addCommand(program, "bridge", "bridge", ""), given);
    Outcome o;
    std::string out;
    o.status = parseArguments(program, args, out, o.why);
    // The order of the && matters: after a failed parse the second stage is not run, and the
    // reason from the parser stays in place.
    o.settingsOk = o.status == -1 && readBridgeSettings(given, o.settings, o.why);
    return o;
}
}  // namespace

TEST(BridgeArguments, PairsAndOptions) {
    const Outcome o = run({"bridge", "can0=vcan0", "can3=my-can.1", "-b", "1M", "--queue", "100", "--reconnect",
                           "--simulate"});
    ASSERT_TRUE(o.settingsOk) << o.why;
    ASSERT_EQ(o.settings.pairs.size(), 2u);
    // Interface numbers count two channels per adapter, so can0 is device 0, channel 0 and can3 is
    // device 1, channel 1.
    EXPECT_EQ(o.settings.pairs[0].channel, (Channel{0, 0}));
    EXPECT_EQ(o.settings.pairs[0].interface, "vcan0");
    EXPECT_EQ(o.settings.pairs[1].channel, (Channel{1, 1}));
    EXPECT_EQ(o.settings.pairs[1].interface, "my-can.1");
    EXPECT_EQ(o.settings.queueFrames, 100u);
    EXPECT_TRUE(o.settings.reconnect);
    EXPECT_TRUE(o.settings.common.simulate);
    // 1M selects the key 0x0014, which shows that the common options are read along with the
    // bridge's own.
    EXPECT_EQ(o.settings.common.timingKey, 0x0014);

    // A single pair is enough; the queue size and the reconnect switch then take their defaults.
    const Outcome d = run({"bridge", "can1=vcan1"});
    ASSERT_TRUE(d.settingsOk) << d.why;
    EXPECT_EQ(d.settings.queueFrames, DEFAULT_BRIDGE_QUEUE);
    EXPECT_FALSE(d.settings.reconnect);
}

// Several cases sit right at a limit: the name "abcdefghijklmnop" has 16 characters where 15 are
// allowed, and the queue sizes 0 and 4194305 lie one step outside the range. An interface may
// occur once on either side, so both a repeated can0 and a repeated vcan0 are refused.
TEST(BridgeArguments, RefusesWhatCannotBeBridged) {
    const struct {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{"bridge"}, "no pair given (can0=vcan0)"},
        {{"bridge", "--simulate"}, "no pair given (can0=vcan0)"},
        {{"bridge", "can0"}, "bad pair 'can0': not a pair ADAPTER_IF=SOCKETCAN_IF (can0=vcan0)"},
        {{"bridge", "vcan0=can0"}, "bad pair 'vcan0=can0': not an interface name (can0, can1, ... can31)"},
        {{"bridge", "can32=vcan0"}, "bad pair 'can32=vcan0': interface beyond the last adapter (can31)"},
        {{"bridge", "can0="}, "bad pair 'can0=': a SocketCAN interface name has 1 to 15 characters"},
        {{"bridge", "can0=abcdefghijklmnop"}, "bad pair 'can0=abcdefghijklmnop': a SocketCAN interface name has 1 to 15 characters"},
        {{"bridge", "can0=a/b"}, "bad pair 'can0=a/b': an interface name has no '/', ':' or spaces"},
        {{"bridge", "can0=vcan0:1"}, "bad pair 'can0=vcan0:1': an interface name has no '/', ':' or spaces"},
        {{"bridge", "can0=.."}, "bad pair 'can0=..': not an interface name"},
        {{"bridge", "can0=vcan0", "can0=vcan1"}, "can0 given twice"},
        {{"bridge", "can0=vcan0", "can1=vcan0"}, "vcan0 given twice"},
        {{"bridge", "can0=vcan0", "--queue", "0"}, "bad queue size '0': 1 to 4194304 frames"},
        {{"bridge", "can0=vcan0", "--queue", "4194305"}, "bad queue size '4194305': 1 to 4194304 frames"},
        {{"bridge", "can0=vcan0", "-b", "1M", "--btr", "0x0014"}, "give either --bitrate or --btr, not both"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_FALSE(o.settingsOk) << c.why;
        // Only part of the message is compared, so text around the reason may change without
        // breaking the test.
        EXPECT_NE(o.why.find(c.why), std::string::npos) << "expected '" << c.why << "', got '" << o.why << "'";
    }
}
