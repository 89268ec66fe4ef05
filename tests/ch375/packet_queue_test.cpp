#include "packet_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ch375::PacketQueue;

// Packet k of a run is filled with the byte k, so order and content show.
std::vector<uint8_t> packet(uint32_t length, uint8_t fill) { return std::vector<uint8_t>(length, fill); }

struct PopCase {
    const char* name;
    std::vector<uint32_t> pushed;  // packet lengths, 0 = zero-length packet
    std::vector<uint32_t> rooms;   // room of each read
    std::vector<uint32_t> popped;  // bytes each read delivers
};

class PopWhole : public testing::TestWithParam<PopCase> {};

TEST_P(PopWhole, DeliversWholePacketsInOrder) {
    const PopCase& c = GetParam();
    PacketQueue q(8, 64);
    uint8_t fill = 1;
    std::vector<uint8_t> sent;
    for (uint32_t length : c.pushed) {
        const std::vector<uint8_t> p = packet(length, fill++);
        ASSERT_TRUE(q.push(p.data(), length));
        sent.insert(sent.end(), p.begin(), p.end());
    }
    std::vector<uint8_t> received;
    for (size_t i = 0; i < c.rooms.size(); ++i) {
        uint8_t out[256] = {};
        const uint32_t n = q.popWhole(out, c.rooms[i]);
        EXPECT_EQ(n, c.popped[i]) << "read " << i;
        received.insert(received.end(), out, out + n);
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(q.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PopWhole,
    testing::Values(PopCase{"ShortPackets", {16, 16, 16}, {40, 40}, {32, 16}},
                    PopCase{"FullPacketWaitsForRoom", {64}, {40, 63, 64}, {0, 0, 64}},
                    PopCase{"NeverCutsAPacket", {64, 64, 16}, {72, 72, 72}, {64, 64, 16}},
                    PopCase{"ZeroLengthPacketsCarryNothing", {16, 0, 0, 48, 0}, {4096}, {64}},
                    PopCase{"MixedRun", {16, 64, 48, 64, 32}, {100, 120, 4096}, {80, 112, 32}},
                    PopCase{"OnlyZeroLengthPackets", {0, 0}, {4096}, {0}}),
    [](const testing::TestParamInfo<PopCase>& info) { return info.param.name; });

TEST(PacketQueue, RefusesWhenFullAndKeepsOrderAcrossTheWrap) {
    PacketQueue q(4, 64);
    uint8_t next = 0, expected = 0;
    for (int round = 0; round < 5; ++round) {
        while (q.count() < q.slots()) {
            const std::vector<uint8_t> p = packet(16, next++);
            ASSERT_TRUE(q.push(p.data(), 16));
        }
        const std::vector<uint8_t> extra = packet(16, 0xEE);
        EXPECT_FALSE(q.push(extra.data(), 16));
        uint8_t out[48];
        ASSERT_EQ(q.popWhole(out, sizeof out), 48u);  // three of the four
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out[16 * k], expected++);
    }
}

TEST(PacketQueue, RefusesAPacketLongerThanASlot) {
    PacketQueue q(4, 64);
    const std::vector<uint8_t> p = packet(65, 1);
    EXPECT_FALSE(q.push(p.data(), 65));
    EXPECT_EQ(q.count(), 0u);
}

// A transfer may be resubmitted only while every one in flight still finds
// a slot when it completes.
TEST(PacketQueue, RoomBeyondReservesASlotPerTransferInFlight) {
    PacketQueue q(4, 64);
    const std::vector<uint8_t> p = packet(16, 1);
    EXPECT_TRUE(q.roomBeyond(3));
    EXPECT_FALSE(q.roomBeyond(4));
    q.push(p.data(), 16);
    q.push(p.data(), 16);
    EXPECT_TRUE(q.roomBeyond(1));
    EXPECT_FALSE(q.roomBeyond(2));
    q.clear();
    EXPECT_TRUE(q.roomBeyond(3));
}

}  // namespace
