// The software acceptance filters: one table of settings, each with the
// frames it must let through and those it must stop.
#include <gtest/gtest.h>

#include <vector>

#include "device/device_table.h"
#include "protocol/wire_format.h"
#include "receive/acceptance_filter.h"

namespace {

using namespace dualcan;

// Puts hand-written frames through passesFilter under a table of channel settings and compares
// each verdict with the expected one. A Settings row becomes channel state in apply, which turns
// accept code and mask into the two bit masks the filter compares with; each Probe becomes a
// RingFrame. The cases also fix precedence: an enabled range decides alone, and code/mask counts
// only in filter mode 1. Every case starts from a fresh DeviceSlot, so no settings carry over to
// the next row.
struct Settings {
    bool rangeEnabled;
    // Format 0 takes standard frames and 1 extended ones. Both bounds belong to the range:
    // 0x100-0x1FF passes 0x100 and 0x1FF but not 0x0FF or 0x200.
    uint32_t extendedFormat, firstId, lastId;
    uint8_t filterMode;
    // A 1 in acceptMask means the bit is not compared, so a mask of all ones accepts everything
    // whatever the code.
    uint32_t acceptCode, acceptMask;
};

struct Probe {
    uint32_t word;
    uint8_t info;
    bool passes;
};

constexpr uint8_t DATA = 0x08;
constexpr uint8_t REMOTE = 0x10;
constexpr uint32_t ext(uint32_t id) { return DUALCAN_ID_EXTENDED | id; }

// Code/mask settings accepting only standard 0x123 (data or remote).
constexpr uint32_t CODE_STD_123 = 0x24600000;  // 0x123 << 21
// Leaves the low 21 bits uncompared, so only the 11 identifier bits at the top of the filter word
// count.
constexpr uint32_t MASK_STD = 0x001FFFFF;

struct FilterCase {
    const char* name;
    Settings settings;
    std::vector<Probe> probes;
};

// Extended identifiers sit 3 bits up in the filter word: 0x123 << 3 = 0x918. Mask 0x3 still
// compares bit 2, which is why the remote frame with that identifier is stopped.
const FilterCase CASES[] = {
    {"nothing configured: all pass", {false, 0, 0, 0, 0, 0, 0},
     {{0x000, DATA, true}, {0x7FF, REMOTE, true}, {ext(0x1FFFFFFF), DATA, true}}},
    {"mask all ones: all pass", {false, 0, 0, 0, 1, 0x12345678, 0xFFFFFFFF},
     {{0x123, DATA, true}, {0x456, REMOTE, true}, {ext(0x1ABCDEF), REMOTE, true}}},
    {"standard 0x123 by code/mask", {false, 0, 0, 0, 1, CODE_STD_123, MASK_STD},
     {{0x123, DATA, true},
      {0x123, REMOTE, true},
      {0x124, DATA, false},
      {0x122, DATA, false},
      {0x923, DATA, true},  // identifier bits above 10 fall off the filter word
      {ext(0x123), DATA, false}}},
    {"standard remote flag lies outside the compare mask", {false, 0, 0, 0, 1, CODE_STD_123, 0},
     {{0x123, DATA, true}, {0x123, REMOTE, true}, {0x124, REMOTE, false}}},
    {"extended 0x123 data by code/mask", {false, 0, 0, 0, 1, 0x00000918, 0x00000003},
     {{ext(0x123), DATA, true},
      {ext(0x123), REMOTE, false},
      {ext(0x124), DATA, false},
      {ext(0x10000123), DATA, false},
      {0x123, DATA, false}}},
    {"code/mask bits 0 and 1 never matter", {false, 0, 0, 0, 1, 0x00000918 | 0x3, 0},
     {{ext(0x123), DATA, true}, {ext(0x123), REMOTE, false}}},
    {"filter mode 0 ignores code/mask", {false, 0, 0, 0, 0, CODE_STD_123, MASK_STD},
     {{0x124, DATA, true}, {ext(0x5), REMOTE, true}}},
    {"filter mode 2 ignores code/mask", {false, 0, 0, 0, 2, CODE_STD_123, MASK_STD},
     {{0x124, DATA, true}, {ext(0x5), DATA, true}}},
    {"standard range 0x100-0x1FF decides alone", {true, 0, 0x100, 0x1FF, 1, CODE_STD_123, MASK_STD},
     {{0x100, DATA, true},
      {0x1FF, REMOTE, true},
      {0x123, DATA, true},
      {0x0FF, DATA, false},
      {0x200, DATA, false},
      {ext(0x100), DATA, false},
      {ext(0x150), DATA, false}}},
    {"extended range compares all 29 bits", {true, 1, 0x10000000, 0x1FFFFFFF, 0, 0, 0},
     {{ext(0x10000000), DATA, true},
      {ext(0x1FFFFFFF), REMOTE, true},
      {ext(0x0FFFFFFF), DATA, false},
      {0x7FF, DATA, false}}},
    {"range format 2 rejects everything", {true, 2, 0, 0x1FFFFFFF, 0, 0, 0},
     {{0x150, DATA, false}, {ext(0x150), DATA, false}}},
    {"range with first above last rejects everything", {true, 0, 0x200, 0x100, 0, 0, 0},
     {{0x100, DATA, false}, {0x150, DATA, false}, {0x200, DATA, false}}},
    {"cleared range, standard format: only standard 0", {true, 0, 0, 0, 0, 0, 0},
     {{0x000, DATA, true}, {0x000, REMOTE, true}, {0x001, DATA, false}, {ext(0), DATA, false}}},
    {"cleared range, extended format: only extended 0", {true, 1, 0, 0, 0, 0, 0},
     {{ext(0), DATA, true}, {ext(1), DATA, false}, {0x000, DATA, false}}},
};

void apply(ChannelState& ch, const Settings& s) {
    ch.rangeEnabled = s.rangeEnabled;
    ch.range.extendedFormat = s.extendedFormat;
    ch.range.firstId = s.firstId;
    ch.range.lastId = s.lastId;
    ch.filterMode = s.filterMode;
    // For CODE_STD_123 with MASK_STD this gives mustBeOne 0x24600000 and mustBeZero 0xDB800000.
    // Identifier 0x122 becomes 0x24400000 and lacks a required bit; 0x124 becomes 0x24800000 and
    // sets a forbidden one.
    ch.mustBeOne = s.acceptCode & ~s.acceptMask;
    ch.mustBeZero = ~s.acceptCode & ~s.acceptMask;
}

// Each case is set on one API channel, alternating, while the other keeps
// the load-time settings and must go on passing everything.
TEST(AcceptanceFilter, EachSettingPassesExactlyItsFrames) {
    uint32_t apiChannel = 0;
    for (const FilterCase& c : CASES) {
        SCOPED_TRACE(c.name);
        DeviceSlot slot{};
        apply(slot.channels[apiChannel], c.settings);
        for (const Probe& p : c.probes) {
            SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << p.word << " info 0x" << int(p.info));
            RingFrame frame{};
            frame.word = p.word;
            frame.info = p.info;
            frame.channel = static_cast<uint8_t>(apiChannel + 1);
            EXPECT_EQ(passesFilter(slot, apiChannel, frame), p.passes);
            // A filter that read the wrong channel's settings would fail here in the cases that
            // have rejected probes.
            EXPECT_TRUE(passesFilter(slot, 1 - apiChannel, frame));
        }
        apiChannel = 1 - apiChannel;
    }
}

}  // namespace
