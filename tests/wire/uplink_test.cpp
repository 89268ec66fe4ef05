// Reads of 16-byte uplink records: channel markers, dropped records, time
// stamps and bus-load counting, through the host library's read.
#include <gtest/gtest.h>

#include <vector>

#include "device/device_table.h"
#include "fake_host.h"
#include "link/host_loader.h"
#include "link/uplink.h"
#include "protocol/host_library.h"
#include "protocol/wire_format.h"
#include "support/uplink_records.h"

namespace {

using namespace dualcan;
using testing_support::Markers;
using testing_support::Record;
using testing_support::uplinkBytes;
using testing_support::uplinkRecord;

// Feeds reads to parseUplink through a fake host library and checks the frames it returns, the
// slot's clock and the load counters of the two channels. The fixture opens the device and raises
// the link before each test; read() then queues one block of bytes and parses it once. Slot state
// carries over from one read to the next, so tests that loop over rows first reset what they
// compare. The scheme byte in the slot's identity decides how a record's t becomes a stamp: 5 adds
// it to a clock that stays put, 6 advances the clock by it for data records, and other values add
// it to the clock's whole seconds.
constexpr uint32_t INDEX = 5;
constexpr uint32_t DATA_WORD = 0x123;
constexpr uint8_t OTHER_SCHEME = 0;  // an identity naming neither "5" nor "6"

// The data bytes are fixed because they play no part in stamping or counting a data record; tests
// vary only the channel and t.
Record dataRecord(int channel, uint32_t t) {
    return uplinkRecord(DATA_WORD, 8, {1, 2, 3, 4, 5, 6, 7, 8}, channel, t);
}

// A record whose data bytes hold hours (0-3) and microseconds (4-7).
Record timeRecord(uint32_t word, int channel, uint32_t t, uint32_t hours, uint32_t micros) {
    std::array<uint8_t, 8> data{};
    // Both numbers go in low byte first: hours 2 and micros 5 become 02 00 00 00 05 00 00 00.
    // Status and state records are built here too, with both at 0, since only their word, channel
    // and t count in these tests.
    for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<uint8_t>(hours >> (8 * i));
        data[4 + i] = static_cast<uint8_t>(micros >> (8 * i));
    }
    return uplinkRecord(word, 8, data, channel, t);
}

class Uplink : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the load and the open so that it cannot undo them. If the library
        // does not load, the ASSERT ends SetUp and GoogleTest skips the test body.
        fakeReset();
        ASSERT_NE(loadHostLibrary(), nullptr);
        CH375OpenDevice(INDEX);
        slot.usbIndex = INDEX;
        // The failed-read test relies on this: had the link never been raised, finding it down
        // afterwards would prove nothing.
        slot.linkUp.raise(slot.linkUp.beginSession());  // as an open does
    }

    // Queues the bytes as one read and parses it. With nothing queued the
    // fake's read succeeds with 0 bytes.
    std::vector<RingFrame> read(const std::vector<uint8_t>& bytes) {
        if (!bytes.empty()) fakeQueueUplink(INDEX, bytes.data(), static_cast<uint32_t>(bytes.size()));
        RingFrame frames[DUALCAN_UPLINK_MAX_RECORDS];
        // A value no read can yield, so a parseUplink that forgot to set the count would fail the
        // check below.
        uint32_t count = 12345;
        EXPECT_EQ(parseUplink(slot, frames, count), DUALCAN_LINK_OK);
        EXPECT_LE(count, DUALCAN_UPLINK_MAX_RECORDS);
        // EXPECT_LE reports a count that is too large but does not stop, so the min keeps this
        // copy inside the array.
        return std::vector<RingFrame>(frames, frames + std::min(count, DUALCAN_UPLINK_MAX_RECORDS));
    }

    // As after an identity naming the scheme.
    void useScheme(uint8_t scheme, uint64_t clockUs) {
        // The type text is filled in as well because OTHER_SCHEME is 0: without it the identity
        // could be all zeros, which is how a slot looks before its first identity.
        slot.identity[DUALCAN_MSG_IDENTITY_TYPE_TEXT] = 'T';
        slot.identity[DUALCAN_MSG_IDENTITY_SCHEME] = scheme;
        slot.clockUs = clockUs;
    }

    std::vector<uint64_t> stamps(const std::vector<RingFrame>& frames) {
        std::vector<uint64_t> out;
        for (const RingFrame& f : frames) out.push_back(f.stamp);
        return out;
    }

    // A reference into the device table, not a copy, so the tests see what parseUplink changes and
    // can preset it.
    DeviceSlot& slot = *deviceSlot(INDEX);
};

TEST_F(Uplink, DecodesEveryFieldOfARecord) {
    useScheme(DUALCAN_MSG_IDENTITY_SCHEME_OFFSET, 1000);
    const std::vector<uint8_t> bytes = {
        // channel 2 (markers 1,0,1), t = 9 + 5 * 2^7 + 3 * 2^14 = 49,801
        0x67, 0x45, 0x23, 0x21, 0x18, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x89, 0x05, 0x83,
        // channel 1 (markers 0,1,1), the largest time field, 2,097,151
        0xFF, 0x07, 0x00, 0x00, 0x03, 0xA1, 0xA2, 0xA3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF,
    };
    const auto frames = read(bytes);
    ASSERT_EQ(frames.size(), 2u);
    // The word is stored low byte first: 67 45 23 21 reads as 0x21234567.
    EXPECT_EQ(frames[0].word, 0x21234567u);
    EXPECT_EQ(frames[0].info, 0x18);
    EXPECT_EQ(frames[0].channel, 2);
    EXPECT_EQ(std::vector<uint8_t>(frames[0].data, frames[0].data + 8),
              (std::vector<uint8_t>{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
    EXPECT_EQ(frames[0].stamp, 1000u + 49801u);
    EXPECT_EQ(frames[1].word, 0x7FFu);
    EXPECT_EQ(frames[1].info, 0x03);
    EXPECT_EQ(frames[1].channel, 1);
    EXPECT_EQ(frames[1].data[2], 0xA3);
    // Counted from the same 1000 as the first frame, not from that frame's stamp: in this scheme a
    // data record leaves the clock alone.
    EXPECT_EQ(frames[1].stamp, 1000u + 2097151u);
}

// Each record, if kept, would move clockUs (other scheme, or a time base)
// and a counter; a dropped one must touch neither.
TEST_F(Uplink, RecordsWithoutAChannelOrWithTheDropBitChangeNothing) {
    struct Case {
        const char* name;
        Markers markers;
        uint8_t info;
        uint32_t word;
        uint8_t channel;  // 0: dropped
    };
    const Case cases[] = {
        {"markers 0,1,1", {false, true, true}, 8, DATA_WORD, 1},
        {"markers 1,0,1", {true, false, true}, 8, DATA_WORD, 2},
        {"markers 0,0,0", {false, false, false}, 8, DATA_WORD, 0},
        {"markers 0,0,1", {false, false, true}, 8, DATA_WORD, 0},
        {"markers 0,1,0", {false, true, false}, 8, DATA_WORD, 0},
        {"markers 1,0,0", {true, false, false}, 8, DATA_WORD, 0},
        {"markers 1,1,0", {true, true, false}, 8, DATA_WORD, 0},
        {"markers 1,1,1", {true, true, true}, 8, DATA_WORD, 0},
        {"info 0x88 on channel 1", {false, true, true}, 0x88, DATA_WORD, 0},
        {"info 0x80 on channel 2", {true, false, true}, 0x80, DATA_WORD, 0},
        {"info 0x88 on a time base", {false, true, true}, 0x88, DUALCAN_MSG_TIME_BASE, 0},
        {"time base without a channel", {true, true, true}, 8, DUALCAN_MSG_TIME_BASE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for every row, since a kept record moves both the clock and its channel's
        // counter.
        useScheme(OTHER_SCHEME, 2345678);
        slot.channels[0].loadCounter = 0;
        slot.channels[1].loadCounter = 0;
        // data bytes: hours 1, so a time base that got through sets 3,600,000,000
        const auto frames = read(uplinkBytes({uplinkRecord(c.word, c.info, {1}, c.markers, 12)}));
        if (c.channel == 0) {
            EXPECT_TRUE(frames.empty());
            EXPECT_EQ(slot.clockUs, 2345678u);
            EXPECT_EQ(slot.channels[0].loadCounter, 0u);
            EXPECT_EQ(slot.channels[1].loadCounter, 0u);
        } else {
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].channel, c.channel);
            // The other scheme cuts 2,345,678 down to 2,000,000 and adds t = 12.
            EXPECT_EQ(slot.clockUs, 2000012u);
            // Channels are numbered from 1 in frames but from 0 in the slot's array.
            EXPECT_EQ(slot.channels[c.channel - 1].loadCounter, 1u);
        }
    }
}

TEST_F(Uplink, DroppedRecordsLeaveTheirNeighboursAlone) {
    useScheme(DUALCAN_MSG_IDENTITY_SCHEME_ACCUMULATE, 0);
    // The dropped records carry large times on purpose. In the accumulating scheme the clock goes
    // 10, then 10 + 20 = 30; had the two in the middle counted, it would end at 3030.
    const auto frames = read(uplinkBytes({
        dataRecord(1, 10),
        uplinkRecord(DATA_WORD, 8, {}, Markers{true, true, true}, 1000),
        uplinkRecord(DATA_WORD, 0x88, {}, testing_support::CHANNEL_2, 2000),
        dataRecord(2, 20),
    }));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].channel, 1);
    EXPECT_EQ(frames[1].channel, 2);
    EXPECT_EQ(stamps(frames), (std::vector<uint64_t>{10, 30}));
    EXPECT_EQ(slot.clockUs, 30u);
}

TEST_F(Uplink, TrailingPartialRecordIsIgnored) {
    useScheme(DUALCAN_MSG_IDENTITY_SCHEME_ACCUMULATE, 0);
    std::vector<uint8_t> full;
    for (uint32_t r = 0; r < DUALCAN_UPLINK_MAX_RECORDS; ++r) {
        const Record rec = dataRecord(1, 1);
        full.insert(full.end(), rec.begin(), rec.end());
    }
    struct Case {
        uint32_t length;
        size_t records;
    };
    // The number of records is the length divided by 16, rounded down: 4095 bytes give 255 records
    // with 15 bytes left over, and 17 give one with a single byte left over.
    std::vector<Case> cases = {{4096, 256}, {4095, 255}, {4080, 255}, {17, 1}, {16, 1}, {0, 0}};
    for (uint32_t length = 1; length < 16; ++length) cases.push_back({length, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The accumulating clock would otherwise run on from row to row: after the 4096 and 4095
        // byte reads it would stand at 511, not 255.
        slot.clockUs = 0;
        slot.channels[0].loadCounter = 0;
        const auto frames = read(std::vector<uint8_t>(full.begin(), full.begin() + c.length));
        EXPECT_EQ(frames.size(), c.records);
        EXPECT_EQ(slot.clockUs, c.records);  // every kept record added t = 1
        EXPECT_EQ(slot.channels[0].loadCounter, c.records);
    }
}

// A host library that reports more bytes than it was asked for is held to
// the 4096 it was given; a smaller count is believed.
TEST_F(Uplink, ReadCountIsClampedToTheBuffer) {
    std::vector<uint8_t> full;
    for (uint32_t r = 0; r < DUALCAN_UPLINK_MAX_RECORDS; ++r) {
        // Each record's t is its own position, so the last stamp tells which record the parse
        // ended on.
        const Record rec = dataRecord(2, r);
        full.insert(full.end(), rec.begin(), rec.end());
    }
    struct Case {
        uint32_t reported;
        size_t records;
    };
    // The full 4096 bytes are queued in every row and only the reported count differs. The first
    // three are cut to 4096, or 256 records; 40 is taken as it is and gives two whole records,
    // with 8 bytes ignored.
    for (const Case c : {Case{4097, 256}, Case{8192, 256}, Case{0xFFFFFFFF, 256}, Case{40, 2}}) {
        SCOPED_TRACE(c.reported);
        fakeSetReadCountOverride(c.reported);
        // From clock 0 with t at most 255 the clock never reaches a full second, so every stamp
        // equals its record's t.
        useScheme(OTHER_SCHEME, 0);
        const auto frames = read(full);
        ASSERT_EQ(frames.size(), c.records);
        EXPECT_EQ(frames.back().stamp, c.records - 1);  // our records, in order: t = r
    }
}

TEST_F(Uplink, FailedReadClearsLinkUpAndYieldsNothing) {
    const auto bytes = uplinkBytes({dataRecord(1, 5)});
    // A good record is waiting, so the empty result can only come from the failure. parseUplink is
    // called directly because read() expects success.
    fakeQueueUplink(INDEX, bytes.data(), static_cast<uint32_t>(bytes.size()));
    fakeFailReads(true);
    RingFrame frames[DUALCAN_UPLINK_MAX_RECORDS];
    uint32_t count = 99;
    EXPECT_EQ(parseUplink(slot, frames, count), DUALCAN_LINK_READ_FAILED);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(slot.linkUp);
    EXPECT_EQ(slot.channels[0].loadCounter, 0u);
}

TEST_F(Uplink, TimeBaseSetsTheClockInEveryScheme) {
    struct Case {
        uint32_t hours, micros;
        uint64_t clockUs;
    };
    // Hours are multiplied by 3,600,000,000 and the microseconds added, even where these exceed an
    // hour. The last row is the largest possible sum; it still fits 64 bits but needs the
    // multiplication done in 64 bits.
    const Case cases[] = {
        {2, 5, 7200000005ull},
        {0, 500, 500},
        {1, 0, 3600000000ull},
        {0xFFFFFFFF, 0xFFFFFFFF, 15461882266294967295ull},
    };
    for (uint8_t scheme : {uint8_t{DUALCAN_MSG_IDENTITY_SCHEME_OFFSET}, uint8_t{DUALCAN_MSG_IDENTITY_SCHEME_ACCUMULATE}, OTHER_SCHEME}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "scheme " << int(scheme) << " hours " << c.hours);
            useScheme(scheme, 123456789);
            // Neither the old clock nor the record's own t of 77 may show in the result: a time
            // base replaces the clock outright.
            const auto frames = read(uplinkBytes({timeRecord(DUALCAN_MSG_TIME_BASE, 1, 77, c.hours, c.micros)}));
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].stamp, c.clockUs);
            EXPECT_EQ(slot.clockUs, c.clockUs);
        }
    }
}

// One read per row: the stamps it yields and the clock it leaves.
TEST_F(Uplink, StampsFollowTheSchemeOfIdentityByteSix) {
    struct Case {
        const char* name;
        uint8_t scheme;
        uint64_t clockBefore;
        std::vector<Record> records;
        std::vector<uint64_t> stamps;
        uint64_t clockAfter;
    };
    // A time-base word sets the clock only on channel 1. On channel 2 its hour is not read and it
    // is stamped like any other message: 500 + 7 = 507 under 5, the unchanged 100 under 6, and
    // 3,000,000 + 7 otherwise. In the other scheme the clock can also step back, as from 2,000,030
    // to 2,000,005 when a smaller t follows within the same second.
    const Case cases[] = {
        {"5: offsets from the time base, messages alike", DUALCAN_MSG_IDENTITY_SCHEME_OFFSET, 0,
         {timeRecord(DUALCAN_MSG_TIME_BASE, 1, 0, 0, 500), dataRecord(1, 10), timeRecord(DUALCAN_MSG_STATE, 2, 15, 0, 0),
          dataRecord(2, 20)},
         {500, 510, 515, 520}, 500},
        {"5: time-base word on channel 2 is an ordinary message", DUALCAN_MSG_IDENTITY_SCHEME_OFFSET, 500,
         {timeRecord(DUALCAN_MSG_TIME_BASE, 2, 7, 1, 0)}, {507}, 500},
        {"6: data accumulates, messages on either channel take the clock", DUALCAN_MSG_IDENTITY_SCHEME_ACCUMULATE, 0,
         {dataRecord(1, 10), timeRecord(DUALCAN_MSG_STATUS, 1, 50, 0, 0), timeRecord(DUALCAN_MSG_STATUS, 2, 60, 0, 0),
          dataRecord(2, 20)},
         {10, 10, 10, 30}, 30},
        {"6: time-base word on channel 2 takes the clock", DUALCAN_MSG_IDENTITY_SCHEME_ACCUMULATE, 100,
         {timeRecord(DUALCAN_MSG_TIME_BASE, 2, 7, 1, 0)}, {100}, 100},
        {"6: accumulates from a time base in the same read", DUALCAN_MSG_IDENTITY_SCHEME_ACCUMULATE, 999,
         {timeRecord(DUALCAN_MSG_TIME_BASE, 1, 77, 2, 5), dataRecord(1, 10)}, {7200000005ull, 7200000015ull},
         7200000015ull},
        {"other: whole seconds of the clock plus t", OTHER_SCHEME, 2345678, {dataRecord(1, 12)}, {2000012},
         2000012},
        {"other: t above 999,999 is added unchanged", OTHER_SCHEME, 5000000, {dataRecord(2, 2000000)},
         {7000000}, 7000000},
        {"other: each record from the clock the last one left", '4', 2345678,
         {dataRecord(1, 12), timeRecord(DUALCAN_MSG_STATUS, 2, 30, 0, 0), dataRecord(1, 5)},
         {2000012, 2000030, 2000005}, 2000005},
        {"other: time-base word on channel 2", '7', 3000500, {timeRecord(DUALCAN_MSG_TIME_BASE, 2, 7, 1, 0)},
         {3000007}, 3000007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useScheme(c.scheme, c.clockBefore);
        std::vector<uint8_t> bytes;
        // The records are joined into one read, so each is stamped from the clock the one before
        // it left.
        for (const Record& r : c.records) bytes.insert(bytes.end(), r.begin(), r.end());
        EXPECT_EQ(stamps(read(bytes)), c.stamps);
        EXPECT_EQ(slot.clockUs, c.clockAfter);
    }
}

// Before the first identity the clock moves by time bases only, and a read
// that holds the identity is stamped whole in the scheme it names: no
// frame's stamp steps when the scheme is learnt.
TEST_F(Uplink, ReadsBeforeTheFirstIdentityKeepTheTimeBase) {
    // The low half carries identity bytes 0 to 7, and the scheme is byte 6, so this one message is
    // enough to name it.
    const auto identityLow = [](uint32_t t, uint8_t scheme) {
        return uplinkRecord(DUALCAN_MSG_IDENTITY_LOW, 8, {'T', 'Y', 'P', 'E', '1', 0, scheme, 2}, 1, t);
    };
    struct Read {
        std::vector<Record> records;
        std::vector<uint64_t> stamps;
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
    };
    // In the second case the identity comes third, yet its scheme already governs the record
    // before it: 1000 + 10 = 1010 moves the clock, the identity message takes 1010 rather than
    // 1015, and the next data record gets 1010 + 20 = 1030. The following read goes on from there
    // to 1035.
    const Case cases[] = {
        {"identity in a later read",
         {{{timeRecord(DUALCAN_MSG_TIME_BASE, 1, 0, 0, 10000), timeRecord(DUALCAN_MSG_STATE, 1, 5, 0, 0), dataRecord(1, 100)},
           {10000, 10005, 10100}},
          {{identityLow(200, DUALCAN_MSG_IDENTITY_SCHEME_OFFSET), dataRecord(2, 300)}, {10200, 10300}}}},
        {"identity naming 6 after frames of its read",
         {{{timeRecord(DUALCAN_MSG_TIME_BASE, 1, 0, 0, 1000), dataRecord(1, 10), identityLow(15, DUALCAN_MSG_IDENTITY_SCHEME_ACCUMULATE),
            dataRecord(1, 20)},
           {1000, 1010, 1010, 1030}},
          {{dataRecord(1, 5)}, {1035}}}},
        {"identity naming another scheme",
         {{{timeRecord(DUALCAN_MSG_TIME_BASE, 1, 0, 0, 2345678), identityLow(12, '4'), dataRecord(1, 20)},
           {2345678, 2000012, 2000020}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All zeros means that no identity has arrived yet, whatever an earlier case stored.
        for (auto& b : slot.identity) b = 0;
        slot.clockUs = 0;
        for (const Read& r : c.reads) {
            std::vector<uint8_t> bytes;
            for (const Record& record : r.records) bytes.insert(bytes.end(), record.begin(), record.end());
            const auto frames = read(bytes);
            EXPECT_EQ(stamps(frames), r.stamps);
            // What the worker does with the identity record.
            for (const RingFrame& f : frames) {
                // Stored only after the read has been parsed, so during that read the slot still
                // lacks the identity and parseUplink has to find the scheme among the records
                // themselves.
                if (f.word == DUALCAN_MSG_IDENTITY_LOW)
                    for (uint32_t i = 0; i < 8; ++i) slot.identity[i] = f.data[i];
            }
        }
    }
}

TEST_F(Uplink, EachRecordCountsOnItsOwnChannel) {
    read(uplinkBytes({
        dataRecord(1, 1),
        dataRecord(2, 1),
        timeRecord(DUALCAN_MSG_STATUS, 2, 1, 0, 0),
        timeRecord(DUALCAN_MSG_TIME_BASE, 1, 1, 0, 0),
        dataRecord(1, 1),
        uplinkRecord(DATA_WORD, 0x88, {}, testing_support::CHANNEL_2, 1),
    }));
    // Device messages count like data: two data records and the time base make 3. Channel 2 has
    // one data record and one status, while its record with the drop bit adds nothing.
    EXPECT_EQ(slot.channels[0].loadCounter, 3u);
    EXPECT_EQ(slot.channels[1].loadCounter, 2u);
}

TEST_F(Uplink, ReceivedRecordsSaturateTheLoadCounter) {
    // Channel 1 starts one short, so the first of its three records reaches the maximum and the
    // other two must leave it there. Channel 2 starts at the maximum and must stay.
    slot.channels[0].loadCounter = LOAD_COUNTER_MAX - 1;
    slot.channels[1].loadCounter = LOAD_COUNTER_MAX;
    read(uplinkBytes({dataRecord(1, 1), dataRecord(1, 1), dataRecord(1, 1), dataRecord(2, 1)}));
    EXPECT_EQ(slot.channels[0].loadCounter, LOAD_COUNTER_MAX);
    EXPECT_EQ(slot.channels[1].loadCounter, LOAD_COUNTER_MAX);
}

}  // namespace
