// The information calls: board information from the identity, error records
// and their channel rules, the adapter's status report, and the bus load.
#include <cstring>

#include "api_support.h"
#include "device/device_table.h"
#include "platform/os_services.h"

namespace {
using namespace api_test;

// Returns a reference to the live record, so tests can store into it as well as read it.
dualcan::ChannelState& channelState(uint32_t index, uint32_t channel) {
    return dualcan::deviceSlot(index)->channels[channel];
}

// Pretends counter frames were counted since a sample taken msAgo.
void setLoadSample(uint32_t channel, uint32_t counter, uint32_t msAgo) {
    channelState(0, channel).loadCounter.store(counter);
    // Back-dates the sample instead of sleeping, so even a 60000 ms case runs at once.
    channelState(0, channel).lastLoadTick.store(dualcan::tickMs() - msAgo);
}

// Reference 11 yields one 16-bit word: flags in the low byte, bus load in the high byte. Reading
// it has a side effect: once a full second has passed since the last sample, the frame counter and
// tick start over, so a test cannot read the same load twice.
uint16_t status(uint32_t channel) {
    uint16_t value = 0xEEEE;
    EXPECT_EQ(VCI_GetReference(DEVICE_TYPE, 0, channel, 11, &value), 1u);
    return value;
}

uint32_t busLoad(uint32_t channel) { return status(channel) >> 8; }

// A failed ASSERT leaves only this helper, not the calling test. The value also sets the capacity
// that the load is measured against.
void setTimingValue(uint32_t channel, uint32_t value) {
    ASSERT_EQ(VCI_SetReference(DEVICE_TYPE, 0, channel, 0, &value), 1u);
}

// Fills the whole structure with the pattern first, so bytes the call must leave alone are
// expected to keep it. Versions, interrupt number and the leading "TZ" are constant; the rest
// comes from the identity.
BoardInfo expectedBoard(uint8_t pattern, const uint8_t identity[16]) {
    BoardInfo b;
    std::memset(&b, pattern, sizeof b);
    b.hardwareVersion = 0x0210;
    b.firmwareVersion = 0x0216;
    b.driverVersion = 0x0100;
    b.interfaceVersion = 0x0101;
    b.irqNumber = 0;
    b.channelCount = identity[7];
    b.serialText[0] = 'T';
    b.serialText[1] = 'Z';
    // Starts at identity[7], the byte that is also the channel count. For the identity used below
    // the text is T, Z, the byte 2, then SERIAL12, and the zero at index 11 ends it.
    std::memcpy(b.serialText + 2, identity + 7, 9);
    b.serialText[11] = 0;
    // Five characters with no terminator: the byte after them keeps the caller's content.
    std::memcpy(b.typeText, identity, 5);
    return b;
}

void expectBoardInfo(const uint8_t identity[16]) {
    BoardInfo got;
    std::memset(&got, 0x5A, sizeof got);
    ASSERT_EQ(VCI_ReadBoardInfo(DEVICE_TYPE, 0, &got), 1u);
    const BoardInfo want = expectedBoard(0x5A, identity);
    const auto* g = reinterpret_cast<const uint8_t*>(&got);
    const auto* w = reinterpret_cast<const uint8_t*>(&want);
    // Comparing byte by byte covers padding and unlisted fields too, and the message gives the
    // offset of a stray write.
    for (size_t i = 0; i < sizeof got; ++i) EXPECT_EQ(g[i], w[i]) << "byte " << i;
}

TEST(ReadBoardInfo, WritesOnlyTheListedBytesFromTheLatestIdentity) {
    const uint8_t none[16] = {};
    expectBoardInfo(none);  // nothing identified since load
    const uint8_t identity[16] = {'A', 'B', 'C', 'D', 'E', 'F', '5', 2, 'S', 'E', 'R', 'I', 'A', 'L', '1', '2'};
    fakeSetIdentity(0, identity);
    // The identity set above reaches the slot through the open, and the second check after the
    // close shows that closing does not erase it.
    openOk(0);
    expectBoardInfo(identity);
    ASSERT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
    expectBoardInfo(identity);
}

TEST(ReadErrInfo, ChannelRulesAndTheNotOpenBit) {
    ErrorInfo info{};
    ASSERT_EQ(VCI_ReadErrInfo(DEVICE_TYPE, 0, 0, &info), 1u);
    EXPECT_EQ(info.code, ERR_NOT_OPEN);  // never opened, though no call failed

    openOk(0);
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 2), 0u);  // ERR_BAD_CHANNEL into channel 0
    // Channel 0xFFFFFFFF reads channel 0's record, unlike channel 2, which is refused without
    // touching the caller's buffer.
    EXPECT_EQ(readErr(0, 0xFFFFFFFFu).code, ERR_BAD_CHANNEL);
    EXPECT_EQ(readErr(0, 1).code, 0u);
    ErrorInfo untouched;
    std::memset(&untouched, 0x77, sizeof untouched);
    EXPECT_EQ(VCI_ReadErrInfo(DEVICE_TYPE, 0, 2, &untouched), 0u);
    EXPECT_EQ(untouched.code, 0x77777777u);
    EXPECT_EQ(untouched.detail[3], 0x77);

    ASSERT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
    EXPECT_EQ(readErr(0, 1).code, ERR_NOT_OPEN);
    // Read from the table, since an exported read on the closed device would add ERR_NOT_OPEN. The
    // read of channel 1 just above did not change channel 0.
    EXPECT_EQ(channelState(0, 0).errorInfo.code.load(), ERR_BAD_CHANNEL);  // channel 0 as it was
    EXPECT_EQ(readErr(0, 0).code, ERR_BAD_CHANNEL | ERR_NOT_OPEN);
    EXPECT_EQ(readErr(0, 0).code, ERR_BAD_CHANNEL | ERR_NOT_OPEN);  // reading clears nothing else
}

TEST(ReadCanStatus, ReportsNothing) {
    uint8_t record[16];
    std::memset(record, 0x33, sizeof record);
    EXPECT_EQ(VCI_ReadCANStatus(DEVICE_TYPE, 0, 0, record), 1u);
    // An out-of-range channel and a null buffer succeed as well, so neither argument is checked,
    // and no device was opened.
    EXPECT_EQ(VCI_ReadCANStatus(DEVICE_TYPE, 0, 7, nullptr), 1u);
    for (uint8_t b : record) EXPECT_EQ(b, 0x33);
}

TEST(StatusMessage, MirrorsIntoErrorRecordsAndStatusFlags) {
    openOk(0);
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 2), 0u);  // an application bit that must survive
    // Bytes 0 to 3 of the payload describe channel 0 and bytes 4 to 7 channel 1. In each half the
    // first two bytes are status bits and the last two go to detail[1] and detail[2].
    deliver(0, {messageRecord(MSG_STATUS, 1, {0xC3, 0x3B, 0xAA, 0xBB, 0xC3, 0x3B, 0xCC, 0xDD})});
    EXPECT_EQ(readErr(0, 0).code, 0xFFu | ERR_BAD_CHANNEL);
    EXPECT_EQ(readErr(0, 1).code, 0xFFu);
    EXPECT_EQ(status(0) & 0xFF, 0xE8);
    EXPECT_EQ(status(1) & 0xFF, 0xE8);

    deliver(0, {messageRecord(MSG_STATUS, 1, {0x80, 0x00, 0x05, 0x06, 0x00, 0x20, 0x00, 0x00})});
    const ErrorInfo ch0 = readErr(0, 0);
    const ErrorInfo ch1 = readErr(0, 1);
    // Each status message replaces the low eight bits, so 0xFF drops to 0x01, while the
    // application's ERR_BAD_CHANNEL outside them stays.
    EXPECT_EQ(ch0.code, 0x01u | ERR_BAD_CHANNEL);
    EXPECT_EQ(ch0.detail[1], 5);
    EXPECT_EQ(ch0.detail[2], 6);
    // Second status byte 0x20 sets no error bit, though it does raise flag 0x80 in the status word
    // below.
    EXPECT_EQ(ch1.code, 0u);
    // The 0xCC and 0xDD of the first message are overwritten with zeros: the details show the
    // latest report, not a history.
    EXPECT_EQ(ch1.detail[1], 0);
    EXPECT_EQ(ch1.detail[2], 0);
    EXPECT_EQ(status(0) & 0xFF, 0x20);  // code bit 0x01
    EXPECT_EQ(status(1) & 0xFF, 0x80);  // status bit 5

    // Status in a channel-2 record is ignored; the detail messages act per channel.
    deliver(0, {messageRecord(MSG_STATUS, 2, {0xC3, 0x3B, 1, 1, 0xC3, 0x3B, 1, 1}),
                messageRecord(MSG_DETAIL_A, 2, {0x11}), messageRecord(MSG_DETAIL_B, 1, {0x33})});
    const ErrorInfo after0 = readErr(0, 0);
    const ErrorInfo after1 = readErr(0, 1);
    EXPECT_EQ(after0.code, 0x01u | ERR_BAD_CHANNEL);
    EXPECT_EQ(after1.code, 0u);
    // Detail A goes to detail[0] and detail B to detail[3], each in the channel the record names:
    // record channel 1 is API channel 0. The 5 and 6 from the last accepted status remain.
    EXPECT_EQ((std::array<uint8_t, 4>{after0.detail[0], after0.detail[1], after0.detail[2], after0.detail[3]}),
              (std::array<uint8_t, 4>{0, 5, 6, 0x33}));
    EXPECT_EQ((std::array<uint8_t, 4>{after1.detail[0], after1.detail[1], after1.detail[2], after1.detail[3]}),
              (std::array<uint8_t, 4>{0x11, 0, 0, 0}));
}

TEST(GetReference, WritesOnlyForReadyAdapterReportingStatus) {
    uint16_t value = 0x7777;
    EXPECT_EQ(VCI_GetReference(DEVICE_TYPE, 0, 0, 11, &value), 0u);  // never ready
    fakeSetAnswer(0, 1, 0x01);                                        // state bit 1 clear
    openOk(0);
    EXPECT_EQ(VCI_GetReference(DEVICE_TYPE, 0, 0, 11, &value), 1u);
    // When the adapter does not report status, the call succeeds without writing and does not
    // reject even reference 5. Once the state has bit 1, the same reference fails.
    EXPECT_EQ(VCI_GetReference(DEVICE_TYPE, 0, 1, 5, &value), 1u);
    EXPECT_EQ(value, 0x7777);

    fakeSetAnswer(0, 1, 0x02);
    openOk(0);
    EXPECT_EQ(VCI_GetReference(DEVICE_TYPE, 0, 0, 5, &value), 0u);
    EXPECT_EQ(VCI_GetReference(DEVICE_TYPE, 0, 2, 11, &value), 0u);
    // Here 0xFFFFFFFF is not an alias for channel 0, as it is in VCI_ReadErrInfo.
    EXPECT_EQ(VCI_GetReference(DEVICE_TYPE, 0, 0xFFFFFFFFu, 11, &value), 0u);
    EXPECT_EQ(VCI_GetReference(DEVICE_TYPE, 0, 0, 11, nullptr), 0u);
    EXPECT_EQ(value, 0x7777);
    EXPECT_EQ(VCI_GetReference(DEVICE_TYPE, 0, 0, 11, &value), 1u);
    // 0x7777 cannot be a real status: its high byte would be a load of 119, above the cap of 100.
    EXPECT_NE(value, 0x7777);
}

// The load is frames per whole second, times 100, divided by capacity, each division rounding
// down. 4000 frames over 2500 ms count as 2 seconds: 2000 a second against 4000 gives 50. 3999
// over one second is 99.975, reported as 99.
TEST(BusLoad, FramesPerWholeSecondAgainstCapacityCappedAtHundred) {
    openOk(0);
    const struct {
        uint32_t timingValue, counter, msAgo, expected;
    } cases[] = {
        {0x00060007, 4000, 2500, 50},       // 4000 over 2 whole seconds at capacity 4000
        {0x00060007, 3999, 1500, 99},
        {0x00060007, 8000, 1000, 100},      // 200 percent, held at 100
        {0x001C01C1, 0xFFFFFF, 1000, 100},  // saturated counter at capacity 40
        {0x00060003, 100, 60000, 0},        // 1 frame a second at capacity 8000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counter << " frames over " << c.msAgo << " ms");
        setTimingValue(1, c.timingValue);
        // Set last, right before the read, so little real time is added to msAgo. Another 500 ms
        // of delay would turn the 1500 and 2500 ms cases into an extra second.
        setLoadSample(1, c.counter, c.msAgo);
        EXPECT_EQ(busLoad(1), c.expected);
        // A completed sample is consumed: the counter returns to zero and the tick moves to the
        // present.
        EXPECT_EQ(channelState(0, 1).loadCounter.load(), 0u);
        EXPECT_LT(dualcan::tickMs() - channelState(0, 1).lastLoadTick.load(), 100u);
    }
}

TEST(BusLoad, UnderOneSecondReportsZeroAndCarriesTheFramesOver) {
    openOk(0);
    setTimingValue(0, 0x00060007);
    setLoadSample(0, 1234, 500);
    // Kept to show that the early read moves neither the tick nor the counter; otherwise frequent
    // polling would keep losing frames.
    const uint32_t tick = channelState(0, 0).lastLoadTick.load();
    EXPECT_EQ(busLoad(0), 0u);
    EXPECT_EQ(channelState(0, 0).loadCounter.load(), 1234u);
    EXPECT_EQ(channelState(0, 0).lastLoadTick.load(), tick);
    // A second later the held frames make the sample: 1234 a second of 4000.
    channelState(0, 0).lastLoadTick.store(tick - 1000);
    // 1500 ms count as one second, and 123400 / 4000 is 30.85, rounded down to 30.
    EXPECT_EQ(busLoad(0), 30u);
}

TEST(BusLoad, UnknownCapacityReportsZero) {
    openOk(0);  // nothing set the timing since load
    // 1500 ms is a complete sample, so this zero comes from the capacity and not from too short an
    // interval.
    setLoadSample(0, 5000, 1500);
    EXPECT_EQ(busLoad(0), 0u);
    setLoadSample(1, 0xFFFFFF, 0);
    EXPECT_EQ(busLoad(1), 0u);
}

TEST(BusLoad, CountsReceivedRecordsOfTheChannelAndTransmittedFrames) {
    openOk(0);
    setTimingValue(0, 0x001C00E0);  // capacity 80
    // Passes identifiers 0 to 0xFF, so the 0x100 + i records below are rejected by the filter but
    // still count as bus traffic.
    RangeFilter range{0, 0, 0xFF};
    ASSERT_EQ(VCI_SetReference(DEVICE_TYPE, 0, 0, 1, &range), 1u);
    ASSERT_EQ(VCI_SetReference(DEVICE_TYPE, 0, 0, 2, nullptr), 1u);
    // Placed after the setup and before the traffic. The steps up to the load read must take under
    // 500 ms, or two seconds would be counted and the load halved.
    setLoadSample(0, 0, 1500);
    std::vector<CanFrame> sent(20);
    ASSERT_EQ(VCI_Transmit(DEVICE_TYPE, 0, 0, sent.data(), 20), 20u);
    // 8 accepted, 8 rejected data frames and 4 device messages on channel 0;
    // channel 1's records count for channel 1 only.
    Bytes reading;
    for (uint32_t i = 0; i < 8; ++i) {
        for (const Record& r : {dataRecord(i, 1), dataRecord(0x100 + i, 1), dataRecord(i, 2)}) {
            reading.insert(reading.end(), r.begin(), r.end());
        }
    }
    for (uint32_t i = 0; i < 4; ++i) {
        const Record r = messageRecord(MSG_DETAIL_B, 1, {uint8_t(i)});
        reading.insert(reading.end(), r.begin(), r.end());
    }
    deliver(0, reading);
    // Just the 8 accepted data frames reach the ring; the load below counts 20 sent, 16 data
    // records and 4 device messages, 40 in all.
    EXPECT_EQ(VCI_GetReceiveNum(DEVICE_TYPE, 0, 0), 8u);
    EXPECT_EQ(busLoad(0), 50u);  // 40 frames in one second at capacity 80
}

}  // namespace
