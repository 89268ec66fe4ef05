// Channel setup seen from outside: the command packets VCI_InitCAN,
// VCI_StartCAN and VCI_ResetCAN write, the timing they carry, the range
// filter of VCI_SetReference, and what failed writes leave behind.
#include <functional>

#include "api_support.h"
#include "device/device_table.h"

namespace {
using namespace api_test;

// Tests compare whole packets built from these words, so a changed command shows up even where the
// call still returns 1.
constexpr uint32_t CMD_SET_TIMING = 0x40000001u;
constexpr uint32_t CMD_CHANNEL_RESET = 0x40000006u;
constexpr uint32_t CMD_SET_MODE = 0x4000000Cu;
constexpr uint32_t CMD_CHANNEL_INIT = 0x40000010u;

// The channel travels in the header byte, not in the payload. Any value but 1 falls to 0x81;
// callers here pass 0 or 1.
uint8_t headerFor(uint32_t channel) { return channel == 1 ? 0x91 : 0x81; }

// Splits the key across the two timing bytes: 0x031C gives timingHigh 0x03 and timingLow 0x1C. A
// set mask bit means "do not compare", so the default mask of all ones lets any identifier
// through. reserved is filled with a nonzero pattern so that a result depending on it would show.
InitConfig config(uint16_t timingKey, uint8_t workMode = 0, uint8_t filterMode = 0, uint32_t code = 0,
                  uint32_t mask = 0xFFFFFFFFu) {
    InitConfig c{};
    c.acceptCode = code;
    c.acceptMask = mask;
    c.reserved = 0xDEADBEEF;
    c.filterMode = filterMode;
    c.timingHigh = uint8_t(timingKey >> 8);
    c.timingLow = uint8_t(timingKey);
    c.workMode = workMode;
    return c;
}

// Reads the live atomic in the device table, so a test sees the stored capacity itself and not a
// bus load derived from it.
uint32_t frameCapacity(uint32_t channel) { return dualcan::deviceSlot(0)->channels[channel].frameCapacity.load(); }

// Starts the channel and returns the two packets it wrote (mode, timing).
std::vector<Bytes> startPackets(uint32_t channel) {
    // The packet log also holds what the open and earlier calls wrote; remembering its length lets
    // the return below cut out just this start's packets.
    const size_t before = fakePackets(0).size();
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function returning void.
    // After a failed start the result may be short, so callers index it with at(), which throws
    // where [] would read past the end.
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, channel), 1u);
    const std::vector<Bytes> all = fakePackets(0);
    return std::vector<Bytes>(all.begin() + static_cast<long>(before), all.end());
}

// The payload is eight bytes: the encoded timing code in the first word, zeros in the second.
Bytes timingPacket(uint32_t channel, const std::array<uint8_t, 4>& word) {
    return commandPacket(headerFor(channel), CMD_SET_TIMING, {word[0], word[1], word[2], word[3], 0, 0, 0, 0});
}

// Standard-identifier ids the channel's ring received from one read.
std::vector<uint32_t> receivedIds(uint32_t channel, std::initializer_list<Record> records) {
    deliver(0, records);
    CanFrame frames[16]{};
    const uint32_t n = VCI_Receive(DEVICE_TYPE, 0, channel, frames, 16, 0);
    std::vector<uint32_t> ids;
    // The format is folded into the number, so extended 0x150 and standard 0x150 stay distinct in
    // one vector. At most 16 frames are fetched; a longer record list would be cut here and leave
    // the rest for the next call.
    for (uint32_t i = 0; i < n; ++i) ids.push_back(frames[i].id | (frames[i].extended ? EXTENDED : 0));
    return ids;
}

// Shared by both tables. The input is 32 bits wide for the SetReference values; the InitConfig
// keys use the low 16.
struct TimingCase {
    uint32_t input;  // InitConfig timing key or SetReference timing value
    uint32_t capacity;
    std::array<uint8_t, 4> sent;  // first word of CMD_SET_TIMING's payload
};

// A known key is replaced by a small code: 0x031C gives capacity 1000 and code 7, sent bare. Two
// keys, 0x011C and 0x0314, share code 5. For an unknown key from 15 up, the low byte comes first,
// then 0xC0, the high byte and 0x40: 0x1234 becomes 34 C0 12 40. Key 0x0005 is sent like code 5
// yet has capacity 1, so capacity follows the key, not the code.
const TimingCase KEY_CASES[] = {
    {0x0014, 8000, {0, 0, 0, 0}},  {0x0016, 6400, {1, 0, 0, 0}},  {0x80B6, 5400, {2, 0, 0, 0}},
    {0x001C, 4000, {3, 0, 0, 0}},  {0x80FA, 3200, {4, 0, 0, 0}},  {0x011C, 2000, {5, 0, 0, 0}},
    {0x0314, 2000, {5, 0, 0, 0}},  {0x81FA, 1600, {6, 0, 0, 0}},  {0x031C, 1000, {7, 0, 0, 0}},
    {0x041C, 800, {8, 0, 0, 0}},   {0x83FF, 640, {9, 0, 0, 0}},   {0x091C, 400, {10, 0, 0, 0}},
    {0x87FF, 320, {11, 0, 0, 0}},  {0x181C, 160, {12, 0, 0, 0}},  {0x311C, 80, {13, 0, 0, 0}},
    {0xBFFF, 40, {14, 0, 0, 0}},
    // Keys in no row: kept as the code, capacity 1; codes from 15 on travel encoded.
    {0x1234, 1, {0x34, 0xC0, 0x12, 0x40}}, {0x0005, 1, {5, 0, 0, 0}}, {0x000F, 1, {0x0F, 0xC0, 0x00, 0x40}},
};

// Reaches the same codes 0 to 14 and capacities from a different set of inputs; a few, such as
// 0x80B6, are the same number in both tables. In the unknown value 0x00ABCDEF the 0xAB is dropped,
// leaving EF C0 CD 40.
const TimingCase VALUE_CASES[] = {
    {0x00060003, 8000, {0, 0, 0, 0}},  {0x00060004, 6400, {1, 0, 0, 0}},  {0x000080B6, 5400, {2, 0, 0, 0}},
    {0x00060007, 4000, {3, 0, 0, 0}},  {0x000080FA, 3200, {4, 0, 0, 0}},  {0x001C0008, 2000, {5, 0, 0, 0}},
    {0x000081FA, 1600, {6, 0, 0, 0}},  {0x001C0011, 1000, {7, 0, 0, 0}},  {0x00160023, 800, {8, 0, 0, 0}},
    {0x000083FF, 640, {9, 0, 0, 0}},   {0x001C002C, 400, {10, 0, 0, 0}},  {0x000087FF, 320, {11, 0, 0, 0}},
    {0x001600B3, 160, {12, 0, 0, 0}},  {0x001C00E0, 80, {13, 0, 0, 0}},   {0x001C01C1, 40, {14, 0, 0, 0}},
    // Bits 16-31 of an unknown value are not sent.
    {0x00ABCDEF, 1, {0xEF, 0xC0, 0xCD, 0x40}}, {0x12345678, 1, {0x78, 0xC0, 0x56, 0x40}},
    {0x0000000E, 1, {0x0E, 0, 0, 0}},
};

// Follows a key through both calls: VCI_InitCAN sends the init command and stores the capacity,
// and the timing goes out with the next VCI_StartCAN. With 19 keys and a wait of at least 100 ms
// in each init, the loop takes about two seconds.
TEST(InitCan, EveryTimingKeyGivesItsCapacityAndTimingCommand) {
    openOk(0);
    uint32_t channel = 0;
    for (const TimingCase& c : KEY_CASES) {
        SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << c.input);
        const InitConfig cfg = config(static_cast<uint16_t>(c.input));
        const size_t before = fakePackets(0).size();
        ASSERT_EQ(VCI_InitCAN(DEVICE_TYPE, 0, channel, &cfg), 1u);
        EXPECT_EQ(fakePackets(0).at(before), commandPacket(headerFor(channel), CMD_CHANNEL_INIT));
        EXPECT_EQ(frameCapacity(channel), c.capacity);
        // Index 1 is the timing packet; the mode packet precedes it.
        EXPECT_EQ(startPackets(channel).at(1), timingPacket(channel, c.sent));
        // Alternating channels means a setting stored under the wrong channel leaves the channel
        // being checked with an older value.
        channel ^= 1;
    }
}

TEST(SetReference, EveryTimingValueGivesItsCapacityAndTimingCommandWithoutSending) {
    openOk(0);
    uint32_t channel = 1;
    for (const TimingCase& c : VALUE_CASES) {
        SCOPED_TRACE(testing::Message() << "value 0x" << std::hex << c.input);
        uint32_t value = c.input;
        const size_t before = fakePackets(0).size();
        ASSERT_EQ(VCI_SetReference(DEVICE_TYPE, 0, channel, 0, &value), 1u);
        // Reference 0 only stores the timing. An unchanged packet count shows that the adapter
        // learns of it at the next start, checked two lines down.
        EXPECT_EQ(fakePackets(0).size(), before);
        EXPECT_EQ(frameCapacity(channel), c.capacity);
        EXPECT_EQ(startPackets(channel).at(1), timingPacket(channel, c.sent));
        channel ^= 1;
    }
}

TEST(InitCan, WaitsAFullTenthOfASecond) {
    openOk(0);
    const InitConfig cfg = config(0x001C);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(VCI_InitCAN(DEVICE_TYPE, 0, 0, &cfg), 1u);
    const uint32_t took = elapsedMs(start);
    // The lower bound is the rule being kept; the upper one is loose, to allow for a busy machine
    // while still catching a much longer wait.
    EXPECT_GE(took, 100u);
    EXPECT_LT(took, 600u);
}

TEST(StartCan, ModePayloadFollowsWorkMode) {
    openOk(0);
    // Nothing configured since load: mode 0, option 0x21, timing code 0.
    EXPECT_EQ(startPackets(1), (std::vector<Bytes>{commandPacket(0x91, CMD_SET_MODE, u32Pair(0, 0x21)),
                                                   commandPacket(0x91, CMD_SET_TIMING, u32Pair(0, 0))}));
    // Work modes 1 and 2 map to mode values 2 and 4, and 2 also changes the option to 0x30. Values
    // outside 0 to 2, here 3 and 0xFF, behave as mode 0. Channel 0 is used because channel 1
    // served for the unconfigured check.
    const struct {
        uint8_t workMode;
        uint32_t value, option;
    } cases[] = {{0, 0, 0x21}, {1, 2, 0x21}, {2, 4, 0x30}, {3, 0, 0x21}, {0xFF, 0, 0x21}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "workMode " << int(c.workMode));
        const InitConfig cfg = config(0x001C, c.workMode);
        ASSERT_EQ(VCI_InitCAN(DEVICE_TYPE, 0, 0, &cfg), 1u);
        EXPECT_EQ(startPackets(0).at(0), commandPacket(0x81, CMD_SET_MODE, u32Pair(c.value, c.option)));
    }
}

TEST(InitCan, DeviceTypes20And21ChangeNothingAndSendNothing) {
    openOk(0);
    // Accept standard 0x123 only, timing key 0x001C, work mode 2.
    const InitConfig kept = config(0x001C, 2, 1, 0x123u << 21, 0x001FFFFF);
    ASSERT_EQ(VCI_InitCAN(DEVICE_TYPE, 0, 0, &kept), 1u);
    // Differs from the kept settings in timing, work mode and filter. Had it been applied, the
    // checks below would find capacity 8000, mode 0 with option 0x21, and identifier 0x124 let
    // through.
    const InitConfig ignored = config(0x0014, 0, 0);
    for (uint32_t type : {20u, 21u}) {
        const size_t before = fakePackets(0).size();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(VCI_InitCAN(type, 0, 0, &ignored), 1u);
        // Below the tenth of a second an effective init takes, so the wait is skipped as well.
        EXPECT_LT(elapsedMs(start), 90u);
        EXPECT_EQ(fakePackets(0).size(), before);
    }
    EXPECT_EQ(frameCapacity(0), 4000u);
    EXPECT_EQ(startPackets(0), (std::vector<Bytes>{commandPacket(0x81, CMD_SET_MODE, u32Pair(4, 0x30)),
                                                   timingPacket(0, {3, 0, 0, 0})}));
    // The kept code 0x123 << 21 is 0x24600000 and the mask 0x001FFFFF frees the low 21 bits,
    // leaving the top 11 to be compared: 0x123 matches and 0x124 does not.
    EXPECT_EQ(receivedIds(0, {dataRecord(0x123, 1), dataRecord(0x124, 1)}), std::vector<uint32_t>{0x123});
    // A timing value still replaces the timing of that channel.
    uint32_t value = 0x00060003;
    ASSERT_EQ(VCI_SetReference(DEVICE_TYPE, 0, 0, 0, &value), 1u);
    EXPECT_EQ(startPackets(0).at(1), timingPacket(0, {0, 0, 0, 0}));
}

TEST(SetReference, RangeActsOnlyOnceEnabledAndEachOpenDisablesIt) {
    openOk(0);
    // Records number channels from 1, so 2 here is API channel 1. The identifiers sit on and just
    // outside both bounds, and the extended one lies inside the range but has the other format.
    const std::initializer_list<Record> traffic = {dataRecord(0x0FF, 2), dataRecord(0x100, 2),
                                                   dataRecord(0x1FF, 2), dataRecord(0x200, 2),
                                                   dataRecord(EXTENDED | 0x150, 2)};
    const std::vector<uint32_t> everything = {0x0FF, 0x100, 0x1FF, 0x200, EXTENDED | 0x150};
    RangeFilter range{0, 0x100, 0x1FF};
    // Reference 1 stores the range without enabling it, and the unknown reference 7 further down
    // succeeds without effect. Reference 2 is the switch and needs no value.
    ASSERT_EQ(VCI_SetReference(DEVICE_TYPE, 0, 1, 1, &range), 1u);
    EXPECT_EQ(receivedIds(1, traffic), everything);
    uint32_t unused = 0x12345678;
    ASSERT_EQ(VCI_SetReference(DEVICE_TYPE, 0, 1, 7, &unused), 1u);
    EXPECT_EQ(receivedIds(1, traffic), everything);
    ASSERT_EQ(VCI_SetReference(DEVICE_TYPE, 0, 1, 2, nullptr), 1u);
    // Both bounds are inclusive: 0x100 and 0x1FF pass, 0x0FF and 0x200 do not. Extended 0x150 is
    // dropped for its format.
    EXPECT_EQ(receivedIds(1, traffic), (std::vector<uint32_t>{0x100, 0x1FF}));

    reopenOk(0);
    EXPECT_EQ(receivedIds(1, traffic), everything);
    // Enabled again with nothing set since the open: only identifier 0 of the kept format.
    ASSERT_EQ(VCI_SetReference(DEVICE_TYPE, 0, 1, 2, nullptr), 1u);
    EXPECT_EQ(receivedIds(1, {dataRecord(0, 2), dataRecord(1, 2), dataRecord(EXTENDED | 0, 2)}),
              std::vector<uint32_t>{0});
}

TEST(ResetCan, ActsOnlyWhileStartedAndClearsTheChannelRecord) {
    openOk(0);
    const InitConfig cfg = config(0x001C);
    ASSERT_EQ(VCI_InitCAN(DEVICE_TYPE, 0, 1, &cfg), 1u);
    deliver(0, {messageRecord(MSG_DETAIL_A, 2, {0x11}), messageRecord(MSG_DETAIL_B, 2, {0x22})});
    const size_t before = fakePackets(0).size();
    // A reset of a channel that was not started reports success but sends nothing and leaves the
    // error record alone.
    EXPECT_EQ(VCI_ResetCAN(DEVICE_TYPE, 0, 1), 1u);
    EXPECT_EQ(fakePackets(0).size(), before);
    EXPECT_EQ(readErr(0, 1).detail[0], 0x11);

    ASSERT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 1), 1u);
    const Bytes reset = commandPacket(0x91, CMD_CHANNEL_RESET);
    // The second round shows that a reset does not end the started state: it sends the command
    // again.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(VCI_ResetCAN(DEVICE_TYPE, 0, 1), 1u);
        EXPECT_EQ(fakePackets(0).back(), reset);
    }
    // Two packets from the start, mode and timing, plus one for each of the two resets.
    EXPECT_EQ(fakePackets(0).size(), before + 4);
    const ErrorInfo cleared = readErr(0, 1);
    EXPECT_EQ(cleared.code, 0u);
    EXPECT_EQ(cleared.detail[0], 0);
    EXPECT_EQ(cleared.detail[3], 0);

    // Closing forgets that the channel was started.
    ASSERT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
    reopenOk(0);
    // Counted after the re-open, whose own identification packet must not be taken for a reset.
    const size_t reopened = fakePackets(0).size();
    EXPECT_EQ(VCI_ResetCAN(DEVICE_TYPE, 0, 1), 1u);
    EXPECT_EQ(fakePackets(0).size(), reopened);
}

TEST(ResetCan, ChannelZeroSendsItsOwnHeader) {
    openOk(0);
    ASSERT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 0), 1u);
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 2), 0u);  // leaves ERR_BAD_CHANNEL in channel 0
    ASSERT_EQ(VCI_ResetCAN(DEVICE_TYPE, 0, 0), 1u);
    EXPECT_EQ(fakePackets(0).back(), commandPacket(0x81, CMD_CHANNEL_RESET));
    // The bad channel 2 was recorded in channel 0, so resetting channel 0 is what clears it.
    EXPECT_EQ(readErr(0, 0).code, 0u);
}

// A command write that fails: result, the writes attempted, and the link left down.
struct WriteFailureCase {
    const char* name;
    // Needed for the reset case, since a reset on a channel not started writes nothing that could
    // fail.
    bool startFirst;      // VCI_StartCAN succeeds before the failure is planned
    // Counted from 1 after the failure is planned: 2 lets the mode packet of a start through and
    // fails the timing packet.
    uint32_t failingWrite;
    // Stored as a callable so that the API call runs in the test body, once the device is open,
    // and not while the parameter list is built.
    std::function<uint32_t()> call;
    uint32_t expectedResult;
    size_t expectedWrites;
};

// Without this GoogleTest would print the parameter as raw bytes. It must stay in the same
// namespace as the type to be found.
void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class CommandWriteFailure : public testing::TestWithParam<WriteFailureCase> {};

TEST_P(CommandWriteFailure, RecordsWriteFailedInChannelZeroAndTakesTheLinkDown) {
    const WriteFailureCase& c = GetParam();
    openOk(0);
    if (c.startFirst) {
        ASSERT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 1), 1u);
    }
    // Drops the calls made by the open and the optional start, so the write counts below cover
    // only the call under test.
    fakeReset();
    fakeFailWrite(c.failingWrite);
    EXPECT_EQ(c.call(), c.expectedResult);
    EXPECT_EQ(countCalls("WriteData"), c.expectedWrites);
    // The calls name channel 1, yet the failure lands in channel 0. The table is read directly
    // because VCI_ReadErrInfo would add ERR_NOT_OPEN on a downed link.
    EXPECT_EQ(dualcan::deviceSlot(0)->channels[0].errorInfo.code.load(), ERR_WRITE_FAILED);
    EXPECT_EQ(dualcan::deviceSlot(0)->channels[1].errorInfo.code.load(), 0u);
    // The link is down: the next channel call fails before writing.
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 1), 0u);
    EXPECT_EQ(countCalls("WriteData"), c.expectedWrites);
    // Error bits accumulate: the refused start adds its bit and keeps the earlier one.
    EXPECT_EQ(dualcan::deviceSlot(0)->channels[0].errorInfo.code.load(), ERR_WRITE_FAILED | ERR_NOT_OPEN);
}

// At namespace scope so that the lambda below can use it without a capture and its address stays
// valid when the test runs.
const InitConfig INIT_CONFIG = config(0x001C);

// VCI_InitCAN returns 1 even when its write fails, while start and reset return 0. A start whose
// mode write fails stops there: one write, no timing packet.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandWriteFailure,
    testing::Values(
        WriteFailureCase{"InitCanStillSucceeds", false, 1,
                         [] { return VCI_InitCAN(DEVICE_TYPE, 0, 1, &INIT_CONFIG); }, 1, 1},
        WriteFailureCase{"StartCanModeWrite", false, 1, [] { return VCI_StartCAN(DEVICE_TYPE, 0, 1); }, 0, 1},
        WriteFailureCase{"StartCanTimingWrite", false, 2, [] { return VCI_StartCAN(DEVICE_TYPE, 0, 1); }, 0, 2},
        WriteFailureCase{"ResetCan", true, 1, [] { return VCI_ResetCAN(DEVICE_TYPE, 0, 1); }, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
