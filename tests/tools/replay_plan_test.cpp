// Turning a log into the frames replay sends.
#include <gtest/gtest.h>

#include <sstream>

#include "replay_plan.h"

using namespace cli;

namespace {
const char LOG[] =
    "# two interfaces\n"
    "(100.000000) can2 123#01\n"
    "\n"
    "(100.250000) can3 456#02\n"
    "(101.000001) can2 12345678#R\n";

bool plan(const char* log, const std::vector<std::string>& mappingTexts, std::vector<PlannedFrame>& out,
          std::string& why) {
    std::vector<InterfaceMapping> mappings;
    for (const std::string& text : mappingTexts) {
        InterfaceMapping m;
        if (!parseMapping(text, m, why)) return false;
        mappings.push_back(m);
    }
    std::istringstream in(log);
    return planReplay(in, mappings, out, why);
}
}  // namespace

TEST(ReplayPlan, FramesGoOutOnTheirLoggedInterfaces) {
    std::vector<PlannedFrame> p;
    std::string why;
    ASSERT_TRUE(plan(LOG, {}, p, why)) << why;
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].offsetUs, 0u);
    EXPECT_EQ(p[1].offsetUs, 250000u);
    EXPECT_EQ(p[2].offsetUs, 1000001u);
    EXPECT_EQ(p[0].channel, (Channel{1, 0}));
    EXPECT_EQ(p[1].channel, (Channel{1, 1}));
    EXPECT_EQ(p[1].frame.id, 0x456u);
    EXPECT_TRUE(p[2].frame.remote);
}

TEST(ReplayPlan, MappingsRenameAndSelect) {
    std::vector<PlannedFrame> p;
    std::string why;
    ASSERT_TRUE(plan(LOG, {"can0=can3"}, p, why)) << why;
    ASSERT_EQ(p.size(), 1u) << "unmapped interfaces are skipped";
    EXPECT_EQ(p[0].channel, (Channel{0, 0}));
    EXPECT_EQ(p[0].offsetUs, 250000u) << "offsets count from the first record of the log";

    ASSERT_TRUE(plan("(5.000000) vcan0 001#\n", {"can1=vcan0"}, p, why)) << why;
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].channel, (Channel{0, 1}));
}

TEST(ReplayPlan, ErrorsNameTheLine) {
    const struct {
        const char* log;
        std::vector<std::string> mappings;
        const char* why;
    } cases[] = {
        {"(1.000000) can0 123#00\n(2.000000) can0 123#0\n", {}, "2: data has an odd number"},
        {"(1.000000) can0 123#00\n(2.000000) vcan0 123#00\n", {}, "2: interface 'vcan0' is not ours; map it, like can0=vcan0"},
        {"\n\nnonsense\n", {}, "3: a log line has three fields"},
        {"", {"can0"}, "SEND_INTERFACE=LOG_INTERFACE"},
        {"", {"vcan0=can0"}, "not an interface name"},
        {"", {"can0="}, "SEND_INTERFACE=LOG_INTERFACE"},
    };
    for (const auto& c : cases) {
        std::vector<PlannedFrame> p;
        std::string why;
        EXPECT_FALSE(plan(c.log, c.mappings, p, why)) << c.log;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.log << " gave: " << why;
        EXPECT_TRUE(p.empty());
    }
}
