// Bit rate names and raw timing keys.
#include <gtest/gtest.h>

#include "arguments/bitrate.h"
#include "arguments/interface_name.h"

using namespace cli;

// Each text is parsed to a key, the key is named by describeTiming, and that name is parsed again.
// "1000k" gives 0x0014, and whatever name 0x0014 gets must select 0x0014 once more.
TEST(BitRate, NamesSelectTheTimingKeys) {
    const struct {
        const char* text;
        uint16_t key;
    } cases[] = {
        {"1M", 0x0014},   {"1m", 0x0014},   {"1000k", 0x0014}, {"1000000", 0x0014}, {"800k", 0x0016},
        {"675k", 0x80B6}, {"500k", 0x001C}, {"500K", 0x001C},  {"500000", 0x001C},  {"400k", 0x80FA},
        {"250k", 0x011C}, {"200k", 0x81FA}, {"125k", 0x031C},  {"100k", 0x041C},    {"80k", 0x83FF},
        {"50k", 0x091C},  {"40k", 0x87FF},  {"20k", 0x181C},   {"10k", 0x311C},     {"5k", 0xBFFF},
    };
    for (const auto& c : cases) {
        uint16_t key = 0;
        std::string why;
        ASSERT_TRUE(parseBitRate(c.text, key, why)) << c.text << ": " << why;
        EXPECT_EQ(key, c.key) << c.text;
        // Starts at 0, a key none of the rows holds, so a parse that succeeds without storing a
        // key fails the comparison.
        uint16_t again = 0;
        EXPECT_TRUE(parseBitRate(describeTiming(key), again, why)) << describeTiming(key);
        EXPECT_EQ(again, key) << "the name of a key selects that key";
    }
    EXPECT_EQ(describeTiming(0x001C), "500k");
    // 0x0314 differs from the 125k key 0x031C in its low byte alone, so a name is given on the
    // whole key and other keys are printed raw.
    EXPECT_EQ(describeTiming(0x0314), "btr 0x0314");
    EXPECT_EQ(describeTiming(0x1234), "btr 0x1234");
}

TEST(BitRate, RejectsRatesWithoutTiming) {
    for (const char* text : {"", "k", "300k", "2M", "500 k", "fast", "-500k", "0", "500kk"}) {
        // A marker value: a rejected text must leave the caller's key as it was.
        uint16_t key = 0x4242;
        std::string why;
        EXPECT_FALSE(parseBitRate(text, key, why)) << text;
        EXPECT_NE(why.find("500k"), std::string::npos) << "the reason lists the rates: " << why;
        EXPECT_EQ(key, 0x4242);
    }
}

// Digits are hexadecimal with or without the prefix, so "1C" is 0x001C. FFFF is the top of the
// range; "12345" has one digit too many.
TEST(BitRate, RawTimingKeys) {
    const struct {
        const char* text;
        bool ok;
        uint16_t key;
    } cases[] = {
        {"0x001C", true, 0x001C}, {"001c", true, 0x001C}, {"1C", true, 0x001C}, {"0XBFFF", true, 0xBFFF},
        {"FFFF", true, 0xFFFF},   {"0x", false, 0},       {"", false, 0},       {"0x10000", false, 0},
        {"12345", false, 0},      {"0x1G", false, 0},
    };
    for (const auto& c : cases) {
        uint16_t key = 0;
        std::string why;
        EXPECT_EQ(parseTimingKey(c.text, key, why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(key, c.key) << c.text;
        }
    }
}

// The number is device * 2 + channel: can3 is device 1, channel 1, and can31 is the last one
// accepted.
TEST(InterfaceName, NumbersCountTwoChannelsPerAdapter) {
    const struct {
        const char* text;
        bool ok;
        uint32_t device;
        uint32_t channel;
    } cases[] = {
        {"can0", true, 0, 0},  {"can1", true, 0, 1},  {"can2", true, 1, 0},  {"can3", true, 1, 1},
        {"can31", true, 15, 1}, {"can32", false, 0, 0}, {"can", false, 0, 0},  {"can01", false, 0, 0},
        {"vcan0", false, 0, 0}, {"can-1", false, 0, 0}, {"CAN0", false, 0, 0}, {"can1x", false, 0, 0},
    };
    for (const auto& c : cases) {
        Channel ch;
        std::string why;
        ASSERT_EQ(parseInterfaceName(c.text, ch, why), c.ok) << c.text;
        // A rejected name promises nothing about ch, so the zeros in those rows are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(ch.device, c.device) << c.text;
        EXPECT_EQ(ch.channel, c.channel) << c.text;
        EXPECT_EQ(interfaceName(ch), c.text);
    }
}
