/*
 * Checks how USB adapters are recognised and put in order. The ID tests feed text to buildIdTable
 * and compare the resulting table, entry by entry and in order, with the chip's own IDs followed
 * by the well-formed extras. The order tests build locations by hand and ask locatedBefore which
 * comes first. The last test reads the udev rules from disk and compares the IDs found there with
 * the constants the code is built with.
 */
#include "device_match.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "protocol/adapter_board.h"

namespace {

using namespace ch375;

using Ids = std::vector<std::pair<uint16_t, uint16_t>>;

Ids idsOf(const IdTable& t) {
    Ids ids;
    for (uint32_t i = 0; i < t.count; ++i) ids.emplace_back(t.ids[i].vendor, t.ids[i].product);
    return ids;
}

// These lead every expected table, and the comparison is ordered, so swapping the two fails the
// test.
const Ids CHIP = {{0x4348, 0x5537}, {0x1A86, 0x5537}};

Ids chipAnd(const Ids& more) {
    Ids all = CHIP;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// A null value stands for an unset variable, as distinct from an empty one.
struct EnvCase {
    const char* value;
    Ids expected;
};

TEST(IdTable, ChipIdsAndTheWellFormedEntriesOfTheVariable) {
    const EnvCase cases[] = {
        {nullptr, CHIP},
        {"", CHIP},
        {"abcd:0001", chipAnd({{0xABCD, 0x0001}})},
        {"ABCD:1,  1234:5678", chipAnd({{0xABCD, 0x0001}, {0x1234, 0x5678}})},
        {"abcd:0001;dead:beef\tcafe:f00d", chipAnd({{0xABCD, 0x0001}, {0xDEAD, 0xBEEF}, {0xCAFE, 0xF00D}})},
        {"4348:5537", CHIP},                                        // already there: no duplicate
        {"zz:0001,abcd:,:1,12345:1,abcd-0001,abcd:0001x", CHIP},    // malformed, all skipped
        {"bad,abcd:0002,", chipAnd({{0xABCD, 0x0002}})},            // the good one after a bad one
    };
    for (const EnvCase& c : cases) {
        // Streaming a null char pointer is undefined, hence the substitute text.
        EXPECT_EQ(idsOf(buildIdTable(c.value)), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(IdTable, HoldsAtMostSixteen) {
    std::string many;
    // The decimal digits are read back as hex: i = 19 gives "abcd:1019", which is product 0x1019.
    for (int i = 0; i < 20; ++i) many += "abcd:" + std::to_string(1000 + i) + ",";
    const IdTable t = buildIdTable(many.c_str());
    EXPECT_EQ(t.count, MAX_IDS);
    EXPECT_TRUE(matches(t, 0xABCD, 0x1000));
    // The chip's two IDs take up places too, so the last of the twenty entries finds none.
    EXPECT_FALSE(matches(t, 0xABCD, 0x1019));
}

TEST(IdTable, MatchesBothFieldsTogether) {
    const IdTable t = buildIdTable(nullptr);
    EXPECT_TRUE(matches(t, 0x1A86, 0x5537));
    EXPECT_FALSE(matches(t, 0x1A86, 0x5512));
    // A known pair with vendor and product swapped.
    EXPECT_FALSE(matches(t, 0x5537, 0x4348));
}

// The ports must fit the array in UsbLocation; entries past depth stay zero.
UsbLocation at(uint8_t bus, std::vector<uint8_t> ports) {
    UsbLocation l{};
    l.bus = bus;
    l.depth = static_cast<uint8_t>(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) l.ports[i] = ports[i];
    return l;
}

TEST(DeviceOrder, BusThenPortByPort) {
    struct Case {
        UsbLocation a, b;
        bool aFirst;
    } cases[] = {
        {at(1, {4}), at(2, {1}), true},         // lower bus first, whatever the ports
        {at(1, {2}), at(1, {3}), true},
        {at(1, {3}), at(1, {2}), false},
        {at(1, {2, 9}), at(1, {3}), true},      // behind a hub on port 2, before port 3
        {at(1, {2}), at(1, {2, 1}), true},      // the hub's own place before what is below it
        {at(1, {2, 1}), at(1, {2}), false},
        {at(1, {2, 1}), at(1, {2, 1}), false},  // same place: neither first
    };
    // Equal places must give false both ways round, as a strict ordering needs.
    for (const Case& c : cases) {
        EXPECT_EQ(locatedBefore(c.a, c.b), c.aFirst)
            << int(c.a.bus) << "/" << int(c.a.depth) << " vs " << int(c.b.bus) << "/" << int(c.b.depth);
    }
}

// The udev rule that opens the device node to plugdev names the chip's IDs
// as protocol/adapter_board.h does, one line each.
TEST(UdevRule, NamesTheChipsIds) {
    std::ifstream rules(UDEV_RULES_FILE);
    ASSERT_TRUE(rules) << UDEV_RULES_FILE;
    Ids named;
    // Matches only four lowercase hex digits and a single space after the comma; a rule written
    // otherwise is skipped and then missing from the result.
    std::regex id(R"re(ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})")re");
    for (std::string line; std::getline(rules, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, id)) continue;
        named.emplace_back(static_cast<uint16_t>(std::stoul(m[1], nullptr, 16)),
                           static_cast<uint16_t>(std::stoul(m[2], nullptr, 16)));
    }
    const Ids expected = {{DUALCAN_USB_VENDOR_ID, DUALCAN_USB_PRODUCT_ID},
                          {DUALCAN_USB_VENDOR_ID_2, DUALCAN_USB_PRODUCT_ID}};
    // Order and count matter too: a repeated or additional rule line fails.
    EXPECT_EQ(named, expected);
}

}  // namespace
