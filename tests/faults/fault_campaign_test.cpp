// Fault campaign: one scripted session (open, init and start both channels,
// transmit on both, receive, close), run once per write and per kind of read
// with exactly that operation failing. Each run checks every call's result,
// channel 0's error bits, that the frames already delivered still come out in
// order, and that the device opens and works again afterwards.
#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <vector>

#include "device/device_table.h"
#include "dualcan.h"
#include "fault_host.h"
#include "support/uplink_records.h"

namespace {

using testing_support::Record;
using testing_support::uplinkRecord;

constexpr uint32_t TYPE = 4;
constexpr uint32_t DEV = 0;
constexpr uint32_t WAIT_MS = 2000;
constexpr uint32_t NONE = 0;
constexpr uint32_t IDW = ERR_IDENTIFY_WRITE;
constexpr uint32_t NOP = ERR_NOT_OPEN;
constexpr uint32_t WRF = ERR_WRITE_FAILED;

// Which operation of the session fails.
enum class Fault {
    Write,          // the nth CH375WriteData of the session
    AnswerRead,     // the read that carries the identification answer
    IdleRead,       // a read with nothing to deliver, right after the open
    FirstDataRead,  // the read that carries the first data frames
    LastDataRead,   // the read that carries the last data frames
    WaitingRead,    // a read during a receive that waits without limit
};

// The calls of the session, in order, whose results each row states.
enum Step { OPEN, INIT0, INIT1, START0, START1, SEND0, SEND1, STEPS };

struct Row {
    const char* name;
    Fault fault;
    uint32_t nthWrite;
    uint32_t results[STEPS];  // open, init 0, init 1, start 0, start 1, 20 frames on 0, 5 on 1
    uint32_t codeAfterFault;  // channel 0 error bits right after the failing call
    uint32_t finalCode;       // channel 0 error bits at the end of the session
    uint32_t writeAttempts;   // CH375WriteData calls in the whole session
    bool framesReadable;      // the adapter identified itself, so received frames come out
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Writes of the session: 1 identify; 2, 3 init; 4-7 mode and timing of each
// start; 8-13 the 20 frames on channel 0 (packets of 4, 4, 4, 3 | 4, 1);
// 14, 15 the 5 frames on channel 1 (4 | 1); 16 the close command.
const Row ROWS[] = {
    {"Write01_Identify", Fault::Write, 1, {0, 0, 0, 0, 0, 0, 0}, IDW, IDW | NOP, 1, false},
    {"Write02_InitChannel0", Fault::Write, 2, {1, 1, 0, 0, 0, 0, 0}, WRF, WRF | NOP, 2, true},
    {"Write03_InitChannel1", Fault::Write, 3, {1, 1, 1, 0, 0, 0, 0}, WRF, WRF | NOP, 3, true},
    {"Write04_StartChannel0Mode", Fault::Write, 4, {1, 1, 1, 0, 0, 0, 0}, WRF, WRF | NOP, 4, true},
    {"Write05_StartChannel0Timing", Fault::Write, 5, {1, 1, 1, 0, 0, 0, 0}, WRF, WRF | NOP, 5, true},
    {"Write06_StartChannel1Mode", Fault::Write, 6, {1, 1, 1, 1, 0, 0, 0}, WRF, WRF | NOP, 6, true},
    {"Write07_StartChannel1Timing", Fault::Write, 7, {1, 1, 1, 1, 0, 0, 0}, WRF, WRF | NOP, 7, true},
    {"Write08_Send0Packet1", Fault::Write, 8, {1, 1, 1, 1, 1, 0, 0}, WRF, WRF | NOP, 8, true},
    {"Write09_Send0Packet2", Fault::Write, 9, {1, 1, 1, 1, 1, 0, 0}, WRF, WRF | NOP, 9, true},
    {"Write10_Send0Packet3", Fault::Write, 10, {1, 1, 1, 1, 1, 0, 0}, WRF, WRF | NOP, 10, true},
    {"Write11_Send0Packet4EndOfBatch", Fault::Write, 11, {1, 1, 1, 1, 1, 0, 0}, WRF, WRF | NOP, 11, true},
    {"Write12_Send0SecondBatch", Fault::Write, 12, {1, 1, 1, 1, 1, 0, 0}, WRF, WRF | NOP, 12, true},
    {"Write13_Send0LastPacket", Fault::Write, 13, {1, 1, 1, 1, 1, 0, 0}, WRF, WRF | NOP, 13, true},
    {"Write14_Send1Packet1", Fault::Write, 14, {1, 1, 1, 1, 1, 20, 0}, WRF, WRF, 14, true},
    {"Write15_Send1LastPacket", Fault::Write, 15, {1, 1, 1, 1, 1, 20, 0}, WRF, WRF, 15, true},
    {"Write16_CloseCommand", Fault::Write, 16, {1, 1, 1, 1, 1, 20, 5}, NONE, NONE, 16, true},
    {"Read_IdentificationAnswer", Fault::AnswerRead, 0, {1, 1, 1, 1, 1, 20, 5}, NONE, NONE, 16, true},
    {"Read_IdleAfterOpen", Fault::IdleRead, 0, {1, 0, 0, 0, 0, 0, 0}, NONE, NOP, 1, true},
    {"Read_FirstDataFrames", Fault::FirstDataRead, 0, {1, 1, 1, 1, 1, 0, 0}, NONE, NOP, 7, true},
    {"Read_LastDataFrames", Fault::LastDataRead, 0, {1, 1, 1, 1, 1, 20, 5}, NONE, NONE, 15, true},
    {"Read_DuringUnlimitedWait", Fault::WaitingRead, 0, {1, 1, 1, 1, 1, 20, 5}, NONE, NONE, 15, true},
};

uint32_t errorCode() { return dualcan::deviceSlot(DEV)->channels[0].errorInfo.code.load(); }

// Data records numbered per channel in data byte 0, from first on.
std::vector<uint8_t> dataRecords(int channel, uint8_t first, int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        const Record r = uplinkRecord(0x120 + channel, 1, {static_cast<uint8_t>(first + i)}, channel, 10);
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    return bytes;
}

// Queues 3 + 2 (first) or 4 + 1 (last) frames on channels 1 and 2 as one read.
void deliver(bool last) {
    std::vector<uint8_t> bytes = dataRecords(1, last ? 3 : 0, last ? 4 : 3);
    const std::vector<uint8_t> ch2 = dataRecords(2, last ? 2 : 0, last ? 1 : 2);
    bytes.insert(bytes.end(), ch2.begin(), ch2.end());
    faultQueue(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<CanFrame> frames(uint32_t count) {
    std::vector<CanFrame> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = CanFrame{};
        out[i].id = 0x200 + i;
        out[i].length = 2;
    }
    return out;
}

// The numbers of up to capacity frames waiting on channel.
std::vector<uint8_t> take(uint32_t channel, uint32_t capacity) {
    CanFrame out[16];
    const uint32_t n = VCI_Receive(TYPE, DEV, channel, out, capacity, 0);
    std::vector<uint8_t> numbers;
    for (uint32_t i = 0; i < n; ++i) numbers.push_back(out[i].data[0]);
    return numbers;
}

// A receive with no time limit on an empty ring, which the failing read must end.
uint32_t receiveUnlimited() {
    auto call = std::async(std::launch::async, [] {
        CanFrame out[4];
        return VCI_Receive(TYPE, DEV, 0, out, 4, -20);
    });
    if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "VCI_Receive still waiting 10 s after the link went down";
        std::_Exit(1);  // the waiting thread cannot be joined
    }
    return call.get();
}

using Numbers = std::vector<uint8_t>;

class FaultCampaign : public ::testing::TestWithParam<Row> {
protected:
    const Row& row() const { return GetParam(); }

    // Records a step's result, and the error bits once the planned fault struck.
    void run(Step step, uint32_t result) {
        results_[step] = result;
        noteFault();
    }
    void noteFault() {
        if (!faultSeen_ && struck()) {
            faultSeen_ = true;
            codeAfterFault_ = errorCode();
        }
    }
    bool struck() const {
        return row().fault == Fault::Write ? faultWriteAttempts() >= row().nthWrite : faultWaitReadFailed(0);
    }

    // Queues one read's frames, failing that read when the row says so.
    void deliverFailing(bool last, Fault failingRead) {
        if (row().fault == failingRead) faultFailRead(true, 0);
        deliver(last);
        if (results_[OPEN] == 0) return;  // a failed open holds no adapter: nothing reads
        ASSERT_TRUE(faultWaitDelivered(WAIT_MS));
        noteFault();
    }

    void openAndStart() {
        if (row().fault == Fault::Write) faultFailWrite(row().nthWrite);
        if (row().fault == Fault::AnswerRead) faultFailRead(true, 0);
        run(OPEN, VCI_OpenDevice(TYPE, DEV, 0));
        if (row().fault == Fault::IdleRead) {
            faultFailRead(false, 0);
            ASSERT_TRUE(faultWaitReaderMovedOn(WAIT_MS));
            noteFault();
        }
        const InitConfig config{0, 0xFFFFFFFFu, 0, 0, 0x00, 0x1C, 0};
        run(INIT0, VCI_InitCAN(TYPE, DEV, 0, &config));
        run(INIT1, VCI_InitCAN(TYPE, DEV, 1, &config));
        run(START0, VCI_StartCAN(TYPE, DEV, 0));
        run(START1, VCI_StartCAN(TYPE, DEV, 1));
    }

    void transmitBetweenDeliveries() {
        deliverFailing(false, Fault::FirstDataRead);
        run(SEND0, VCI_Transmit(TYPE, DEV, 0, frames(20).data(), 20));
        run(SEND1, VCI_Transmit(TYPE, DEV, 1, frames(5).data(), 5));
        deliverFailing(true, Fault::LastDataRead);
    }

    // Channel 0's frames and part of channel 1's before the close, the rest
    // after it: all, in order.
    void receiveAndClose() {
        const bool readable = row().framesReadable;
        EXPECT_EQ(take(0, 16), (readable ? Numbers{0, 1, 2, 3, 4, 5, 6} : Numbers{}));
        EXPECT_EQ(take(1, 1), (readable ? Numbers{0} : Numbers{}));
        if (row().fault == Fault::WaitingRead) {
            faultFailRead(false, 50);
            EXPECT_EQ(receiveUnlimited(), 0u);
            noteFault();
        } else {
            CanFrame out[4];
            EXPECT_EQ(VCI_Receive(TYPE, DEV, 0, out, 4, 200), 0u);
        }
        codeAtEnd_ = errorCode();
        EXPECT_EQ(VCI_CloseDevice(TYPE, DEV), 1u);
        noteFault();
        EXPECT_EQ(take(1, 16), (readable ? Numbers{1, 2} : Numbers{}));
    }

    // Opens again with clean error bits and an empty ring, and works.
    void reopenAndUse() {
        faultReset();
        ASSERT_EQ(VCI_OpenDevice(TYPE, DEV, 0), 1u);
        EXPECT_EQ(errorCode(), 0u);
        EXPECT_EQ(VCI_GetReceiveNum(TYPE, DEV, 0) + VCI_GetReceiveNum(TYPE, DEV, 1), 0u);
        deliver(false);
        ASSERT_TRUE(faultWaitDelivered(WAIT_MS));
        EXPECT_EQ(take(0, 16), (Numbers{0, 1, 2}));
        EXPECT_EQ(take(1, 16), (Numbers{0, 1}));
        EXPECT_EQ(VCI_Transmit(TYPE, DEV, 1, frames(3).data(), 3), 3u);
        EXPECT_EQ(VCI_CloseDevice(TYPE, DEV), 1u);
        EXPECT_EQ(faultWriteAttempts(), 3u);  // identify, one frame packet, close
    }

    uint32_t results_[STEPS] = {};
    bool faultSeen_ = false;
    uint32_t codeAfterFault_ = 0xFFFFFFFF;
    uint32_t codeAtEnd_ = 0xFFFFFFFF;
};

TEST_P(FaultCampaign, ResultsErrorBitsFramesAndReopen) {
    faultReset();
    openAndStart();
    if (HasFatalFailure()) return;
    transmitBetweenDeliveries();
    if (HasFatalFailure()) return;
    receiveAndClose();

    for (int s = 0; s < STEPS; ++s) EXPECT_EQ(results_[s], row().results[s]) << "step " << s;
    EXPECT_TRUE(faultSeen_) << "the planned operation never failed";
    EXPECT_EQ(codeAfterFault_, row().codeAfterFault);
    EXPECT_EQ(codeAtEnd_, row().finalCode);
    EXPECT_EQ(faultWriteAttempts(), row().writeAttempts);
    for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(dualcan::deviceSlot(DEV)->channels[c].droppedFrames.load(), 0u);
    }
    reopenAndUse();
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultCampaign, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
