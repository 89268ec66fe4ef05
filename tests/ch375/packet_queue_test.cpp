#include "packet_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ch375::PacketQueue;

std::vector<uint8_t> packet(uint32_t length, uint8_t fill) { return std::vector<uint8_t>(length, fill); }

struct PopCase {
    const char* name;
    uint32_t packetSize;           // the endpoint's
    std::vector<uint32_t> pushed;  // packet lengths, 0 = zero-length packet
    std::vector<uint32_t> rooms;   // room of each read
    std::vector<uint32_t> popped;  // bytes each read delivers
    uint32_t dropped;              // bytes of unfinished records dropped
};

void PrintTo(const PopCase& c, std::ostream* os) { *os << c.name; }

class PopRecords : public testing::TestWithParam<PopCase> {};

// Every read is whole records, and together they are the bytes pushed, in
// order, less the unfinished records a short packet ended.
TEST_P(PopRecords, DeliversWholeRecordsInOrder) {
    const PopCase& c = GetParam();
    PacketQueue q(16, c.packetSize);
    uint8_t fill = 1;
    std::vector<uint8_t> sent;
    for (uint32_t length : c.pushed) {
        std::vector<uint8_t> p(length);
        for (uint8_t& b : p) b = fill++;
        ASSERT_TRUE(q.push(p.data(), length));
        sent.insert(sent.end(), p.begin(), p.end());
    }
    std::vector<uint8_t> received;
    for (size_t i = 0; i < c.rooms.size(); ++i) {
        uint8_t out[256] = {};
        const uint32_t n = q.popRecords(out, c.rooms[i]);
        EXPECT_EQ(n, c.popped[i]) << "read " << i;
        EXPECT_EQ(n % 16, 0u) << "read " << i;
        received.insert(received.end(), out, out + n);
    }
    EXPECT_EQ(q.droppedBytes(), c.dropped);
    EXPECT_EQ(q.count(), 0u);
    if (c.dropped == 0) {
        EXPECT_EQ(received, sent);
    }
    EXPECT_EQ(received.size() + c.dropped, sent.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PopRecords,
    testing::Values(PopCase{"ShortPackets", 64, {16, 16, 16}, {40, 40}, {32, 16}, 0},
                    PopCase{"RoomForPartOfAPacket", 64, {64}, {15, 40, 64}, {0, 32, 32}, 0},
                    PopCase{"RoomRoundedDownToRecords", 64, {64, 64, 16}, {72, 72, 72}, {64, 64, 16}, 0},
                    PopCase{"ZeroLengthPacketsCarryNothing", 64, {16, 0, 0, 48, 0}, {4096}, {64}, 0},
                    PopCase{"MixedRun", 64, {16, 64, 48, 64, 32}, {100, 120, 4096}, {96, 112, 16}, 0},
                    PopCase{"OnlyZeroLengthPackets", 64, {0, 0}, {4096}, {0}, 0},
                    // 8-byte endpoint: every record spans two packets.
                    PopCase{"EightBytePacketsJoined", 8, {8, 8, 8, 8, 8, 8}, {40, 4096}, {32, 16}, 0},
                    // A short packet ends what the device wrote: the half
                    // record before it is dropped, the next packet starts afresh.
                    PopCase{"ShortPacketEndsAnUnfinishedRecord", 8, {8, 4, 8, 8}, {4096}, {16}, 12},
                    PopCase{"ZeroLengthPacketEndsAnUnfinishedRecord", 8, {8, 0, 8, 8}, {4096}, {16}, 8},
                    PopCase{"TwentyFourBytePackets", 24, {24, 24, 24, 24}, {4096}, {96}, 0}),
    [](const testing::TestParamInfo<PopCase>& info) { return info.param.name; });

TEST(PacketQueue, HalfARecordWaitsForItsSecondPacket) {
    PacketQueue q(4, 8);
    uint8_t bytes[32];
    for (uint8_t i = 0; i < 32; ++i) bytes[i] = i;
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(q.push(bytes + 8 * k, 8));
    uint8_t out[64];
    ASSERT_EQ(q.popRecords(out, sizeof out), 16u);
    EXPECT_EQ(q.popRecords(out, sizeof out), 0u);
    ASSERT_TRUE(q.push(bytes + 24, 8));
    ASSERT_EQ(q.popRecords(out, sizeof out), 16u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(bytes + 16, bytes + 32));
    EXPECT_EQ(q.droppedBytes(), 0u);
}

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
        ASSERT_EQ(q.popRecords(out, sizeof out), 48u);  // three of the four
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
