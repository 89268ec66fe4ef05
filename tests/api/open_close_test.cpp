// Opening and closing a device through the exported functions: the
// identification handshake, the host-library calls in order, the removal event.
#include <chrono>
#include <cstring>
#include <thread>

#include "api_support.h"
#include "device/device_table.h"
#include "link/adapter_release.h"

namespace {
using namespace api_test;

const Bytes IDENTIFY = commandPacket(0x81, 0x40000086u);
const Bytes CLOSE = commandPacket(0x81, 0x400000A0u);

const std::vector<std::string> OPEN_CALLS = {
    "OpenDevice(0,0)",   "SetBufUpload(0,1)", "SetBufDownload(0,1)",
    "SetDeviceNotify(0,0)", "SetExclusive(0,1)", "WriteData(0,14)",
};

std::vector<std::string> closeCalls(uint32_t i) {
    const std::string n = std::to_string(i);
    return {"WriteData(" + n + ",14)",       "AbortWrite(" + n + ",0)",     "AbortRead(" + n + ",0)",
            "AbortInter(" + n + ",0)",       "SetExclusive(" + n + ",0)",   "SetBufUpload(" + n + ",0)",
            "SetBufDownload(" + n + ",0)",   "CloseDevice(" + n + ",0)"};
}

// Which identification request the adapter answers, and what the open makes of it.
struct HandshakeCase {
    const char* name;
    uint32_t answerOn;  // 0: never
    uint32_t expectedResult;
    size_t expectedRequests;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class Handshake : public testing::TestWithParam<HandshakeCase> {};

TEST_P(Handshake, SendsIdentifyUntilReadyAtMostElevenTimes) {
    const HandshakeCase& c = GetParam();
    fakeSetAnswer(0, c.answerOn, 0x03);
    EXPECT_EQ(VCI_OpenDevice(DEVICE_TYPE, 0, 0), c.expectedResult);
    const std::vector<Bytes> packets = fakePackets(0);
    EXPECT_EQ(packets.size(), c.expectedRequests);
    for (const Bytes& p : packets) EXPECT_EQ(p, IDENTIFY);
    // An open that gave up leaves the link down.
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 0), c.expectedResult);
}

INSTANTIATE_TEST_SUITE_P(Answers, Handshake,
                         testing::Values(HandshakeCase{"First", 1, 1, 1}, HandshakeCase{"Tenth", 10, 1, 10},
                                         HandshakeCase{"Never", 0, 0, 11}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenDevice, AnswerAfterEleventhRequestIsNotWaitedFor) {
    fakeSetAnswer(0, 11, 0x03);
    ASSERT_EQ(VCI_OpenDevice(DEVICE_TYPE, 0, 0), 0u);
    EXPECT_EQ(fakePackets(0).size(), 11u);
    // The answer came during the last pause, yet the open gave up, and let
    // the adapter go.
    EXPECT_EQ(countCalls("CloseDevice"), 1u);
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 0), 0u);
}

TEST(OpenDevice, StateArrivingDuringFirstPauseOpensWithoutRequest) {
    // A first open creates the worker; the pause is timed on the re-open, where
    // nothing slow stands between the open calls and the pause.
    openOk(0);
    fakeReset();
    fakeSetAnswer(0, 0, 0x03);
    const Bytes state = uplinkBytes({messageRecord(MSG_STATE, 1, {0, 0x03})});
    fakeQueueAfterOpen(0, 4, state.data(), static_cast<uint32_t>(state.size()));
    EXPECT_EQ(VCI_OpenDevice(DEVICE_TYPE, 0, 0), 1u);
    EXPECT_TRUE(fakePackets(0).empty());
}

TEST(OpenDevice, CallsHostLibraryInOrderAndTakesAboutAFifthOfASecond) {
    const auto start = std::chrono::steady_clock::now();
    openOk(0);
    const uint32_t took = elapsedMs(start);
    EXPECT_GE(took, 165u);
    EXPECT_LT(took, 700u);
    EXPECT_EQ(callList(), OPEN_CALLS);
}

TEST(OpenDevice, FailedFirstIdentifyWriteGivesUpAtOnce) {
    fakeFailWrite(1);
    EXPECT_EQ(VCI_OpenDevice(DEVICE_TYPE, 0, 0), 0u);
    EXPECT_EQ(countCalls("WriteData"), 1u);
    EXPECT_NE(readErr(0, 0).code & ERR_IDENTIFY_WRITE, 0u);
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 0), 0u);
}

TEST(OpenDevice, MissingAdapterFailsAfterOpenCallOnly) {
    fakeSetPresent(2, false);
    EXPECT_EQ(VCI_OpenDevice(DEVICE_TYPE, 2, 0), 0u);
    EXPECT_EQ(callList(), std::vector<std::string>{"OpenDevice(2,0)"});
    EXPECT_EQ(readErr(2, 0).code, ERR_NOT_OPEN);
}

TEST(OpenDevice, IndexSixteenMakesNoCall) {
    EXPECT_EQ(VCI_OpenDevice(DEVICE_TYPE, 16, 0), 0u);
    EXPECT_EQ(VCI_OpenDevice(DEVICE_TYPE, 0xFFFFFFFFu, 0), 0u);
    EXPECT_TRUE(fakeCalls().empty());
}

// The release sequence without the close command: what frees an adapter
// whose link is already down.
std::vector<std::string> releaseCalls(uint32_t i) {
    std::vector<std::string> calls = closeCalls(i);
    calls.erase(calls.begin());
    return calls;
}

TEST(OpenDevice, TimedOutOpenReleasesTheAdapterAtOnce) {
    fakeSetAnswer(0, 0, 0x03);
    ASSERT_EQ(VCI_OpenDevice(DEVICE_TYPE, 0, 0), 0u);
    std::vector<std::string> calls = callList();
    ASSERT_GE(calls.size(), releaseCalls(0).size());
    calls.erase(calls.begin(), calls.end() - static_cast<std::ptrdiff_t>(releaseCalls(0).size()));
    EXPECT_EQ(calls, releaseCalls(0));
    fakeReset();
    // Nothing is left to close, and the next open starts from scratch.
    EXPECT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
    EXPECT_TRUE(fakeCalls().empty());
    openOk(0);
    EXPECT_EQ(callList(), OPEN_CALLS);
}

// A read or write that fails takes the link down but leaves the adapter
// open at the USB level: a close or a re-open must still release it (the
// close command is not sent on a dead link).
struct LinkFailureCase {
    const char* name;
    void (*fail)();
    bool reopen;  // re-open instead of closing
};

void PrintTo(const LinkFailureCase& c, std::ostream* os) { *os << c.name; }

void failOneRead() {
    fakeFailReads(true);
    const uint64_t reads = fakeReadCount(0);
    while (fakeReadCount(0) < reads + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fakeFailReads(false);
}

void failOneWrite() {
    fakeFailWrite(1);
    CanFrame frame{};
    EXPECT_EQ(VCI_Transmit(DEVICE_TYPE, 0, 0, &frame, 1), 0u);
}

class LinkFailure : public testing::TestWithParam<LinkFailureCase> {};

TEST_P(LinkFailure, CloseOrReopenStillReleasesTheAdapter) {
    openOk(0);
    GetParam().fail();
    ASSERT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 0), 0u) << "the link is down";
    fakeReset();
    if (GetParam().reopen) {
        openOk(0);
        std::vector<std::string> expected = {"CloseDevice(0,0)"};
        expected.insert(expected.end(), OPEN_CALLS.begin(), OPEN_CALLS.end());
        EXPECT_EQ(callList(), expected);
    } else {
        EXPECT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
        EXPECT_EQ(callList(), releaseCalls(0));
        fakeReset();
        EXPECT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
        EXPECT_TRUE(fakeCalls().empty()) << "released twice";
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, LinkFailure,
                         testing::Values(LinkFailureCase{"ReadThenClose", failOneRead, false},
                                         LinkFailureCase{"WriteThenClose", failOneWrite, false},
                                         LinkFailureCase{"ReadThenReopen", failOneRead, true},
                                         LinkFailureCase{"WriteThenReopen", failOneWrite, true}),
                         [](const testing::TestParamInfo<LinkFailureCase>& info) { return info.param.name; });

TEST(OpenDevice, ReopenOfOpenSlotClosesHandleFirstAndKeepsOneWorker) {
    const size_t before = threadCount();
    openOk(0);
    const size_t withWorker = threadCount();
    EXPECT_GT(withWorker, before);  // the worker (plus any sanitizer thread it wakes)
    fakeReset();
    openOk(0);
    std::vector<std::string> expected = {"CloseDevice(0,0)"};
    expected.insert(expected.end(), OPEN_CALLS.begin(), OPEN_CALLS.end());
    EXPECT_EQ(callList(), expected);
    EXPECT_EQ(threadCount(), withWorker);
}

TEST(OpenDevice, WriteThatFailedBeforeReopenLeavesTheNewSessionOpen) {
    openOk(0);
    // A transmit whose write fails, and whose thread resumes only after
    // another thread has closed and re-opened the device.
    fakeSetFailedWriteDelay(400);
    fakeFailWrite(1);
    const size_t writes = countCalls("WriteData");
    CanFrame frame{};
    std::thread sender([&] { EXPECT_EQ(VCI_Transmit(DEVICE_TYPE, 0, 0, &frame, 1), 0u); });
    while (countCalls("WriteData") == writes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
    reopenOk(0);
    sender.join();
    fakeSetFailedWriteDelay(0);
    // The stale failure must not have taken the new session down.
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 0), 1u);
}

TEST(OpenDevice, ClearsErrorRecordsAndStartedState) {
    openOk(0);
    ASSERT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 1), 1u);
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 2), 0u);  // leaves ERR_BAD_CHANNEL
    deliver(0, {messageRecord(MSG_DETAIL_A, 2, {0x11})});
    ASSERT_NE(readErr(0, 0).code, 0u);
    reopenOk(0);
    const ErrorInfo zero{};
    for (uint32_t ch : {0u, 1u}) {
        const ErrorInfo e = readErr(0, ch);
        EXPECT_EQ(std::memcmp(&e, &zero, sizeof e), 0) << "channel " << ch;
    }
    fakeReset();
    EXPECT_EQ(VCI_ResetCAN(DEVICE_TYPE, 0, 1), 1u);  // no longer started: nothing sent
    EXPECT_TRUE(fakePackets(0).empty());
}

TEST(CloseDevice, SendsCloseCommandThenReleasesInOrder) {
    openOk(0);
    fakeReset();
    EXPECT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
    EXPECT_EQ(callList(), closeCalls(0));
    EXPECT_EQ(fakePackets(0), std::vector<Bytes>{CLOSE});
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 0), 0u);
    EXPECT_NE(readErr(0, 0).code & ERR_NOT_OPEN, 0u);
    // A second close finds the slot closed.
    fakeReset();
    EXPECT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
    EXPECT_TRUE(fakeCalls().empty());
}

TEST(CloseDevice, FailedCloseCommandStillReleasesTheAdapter) {
    openOk(0);
    fakeReset();
    fakeFailWrite(1);
    EXPECT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
    EXPECT_EQ(callList(), closeCalls(0));
}

TEST(CloseDevice, SlotNeverOpenedMakesNoCall) {
    EXPECT_EQ(VCI_CloseDevice(DEVICE_TYPE, 5), 1u);
    EXPECT_TRUE(fakeCalls().empty());
}

TEST(DeviceEvent, RemovalClosesEveryOpenSlotThroughItsOwnIndex) {
    openOk(0);
    openOk(3);
    fakeReset();
    fakeFireDeviceEvent(3, 0);
    std::vector<std::string> expected = closeCalls(0);
    const std::vector<std::string> second = closeCalls(3);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(callList(), expected);
    EXPECT_EQ(fakePackets(0), std::vector<Bytes>{CLOSE});
    EXPECT_EQ(fakePackets(3), std::vector<Bytes>{CLOSE});
    for (uint32_t i : {0u, 3u}) {
        // Read from the table: VCI_ReadErrInfo would set the bit itself.
        EXPECT_EQ(dualcan::deviceSlot(i)->channels[0].errorInfo.code.load(), ERR_NOT_OPEN) << "slot " << i;
        EXPECT_EQ(dualcan::deviceSlot(i)->channels[1].errorInfo.code.load(), 0u) << "slot " << i;
        EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, i, 0), 0u);
    }
    EXPECT_EQ(dualcan::deviceSlot(1)->channels[0].errorInfo.code.load(), 0u);
}

TEST(DeviceEvent, OtherStatusChangesNothing) {
    openOk(0);
    fakeReset();
    fakeFireDeviceEvent(0, 3);
    EXPECT_TRUE(fakeCalls().empty());
    EXPECT_EQ(readErr(0, 0).code, 0u);
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 0), 1u);
}

// Two application threads opening one index at once: the opens run one
// after the other (the second closes the first's handle, then opens), and
// the slot gets one worker.
TEST(OpenDevice, ConcurrentOpensOfOneIndexRunOneAfterTheOtherWithOneWorker) {
    openOk(5);  // starts what the first thread of a process starts besides the worker
    const size_t before = threadCount();
    fakeReset();
    fakeSetAnswer(0, 1, 0x03);
    uint32_t results[2] = {};
    std::thread second([&] { results[1] = VCI_OpenDevice(DEVICE_TYPE, 0, 0); });
    results[0] = VCI_OpenDevice(DEVICE_TYPE, 0, 0);
    second.join();
    // The fake answers the first identification request only, so the later
    // open times out and releases its adapter.
    EXPECT_EQ(results[0] + results[1], 1u);
    std::vector<std::string> expected = OPEN_CALLS;
    expected.push_back("CloseDevice(0,0)");
    expected.insert(expected.end(), OPEN_CALLS.begin(), OPEN_CALLS.end());
    expected.insert(expected.end(), 10, "WriteData(0,14)");
    const std::vector<std::string> release = releaseCalls(0);
    expected.insert(expected.end(), release.begin(), release.end());
    EXPECT_EQ(callList(), expected);
    EXPECT_EQ(threadCount(), before + 1) << "one worker for the slot";
}

// A close that began for one session never acts on a later one: a removal
// event or close that took its snapshot before a re-open leaves the new
// session open and its adapter claimed.
TEST(CloseDevice, ReleaseOfAnEarlierSessionLeavesTheCurrentOneAlone) {
    dualcan::DeviceSlot& slot = *dualcan::deviceSlot(0);
    openOk(0);
    const uint32_t first = dualcan::LinkFlag::sessionOf(slot.linkUp.snapshot());
    reopenOk(0);
    fakeReset();
    EXPECT_FALSE(dualcan::releaseAdapter(slot, first));
    EXPECT_TRUE(fakeCalls().empty());
    EXPECT_EQ(VCI_StartCAN(DEVICE_TYPE, 0, 0), 1u);
}

// Removal events from the host library's thread racing an application's
// closes and re-opens: every session that opened is released exactly once
// (the release calls alternate with the opens), and a final close leaves
// nothing claimed.
TEST(DeviceEvent, RemovalRacingCloseAndReopenReleasesEachSessionOnce) {
    constexpr int ROUNDS = 24;
    for (int round = 0; round < ROUNDS; ++round) {
        fakeSetAnswer(0, 1, 0x03);
        ASSERT_EQ(VCI_OpenDevice(DEVICE_TYPE, 0, 0), 1u) << "round " << round;
        fakeSetAnswer(0, 1, 0x03);
        const bool reopen = round % 2 == 1;
        std::thread host([round] {
            std::this_thread::sleep_for(std::chrono::microseconds(round * 500 % 12000));
            fakeFireDeviceEvent(0, 0);
        });
        if (reopen) {
            VCI_OpenDevice(DEVICE_TYPE, 0, 0);
        } else {
            VCI_CloseDevice(DEVICE_TYPE, 0);
        }
        host.join();
    }
    EXPECT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
    int open = 0;
    size_t opens = 0;
    for (const FakeCall& c : fakeCalls()) {
        if (c.index != 0) continue;
        if (c.name == "OpenDevice") {
            ++opens;
            EXPECT_EQ(open, 0) << "opened again without a close";
            open = 1;
        } else if (c.name == "CloseDevice") {
            EXPECT_EQ(open, 1) << "closed twice";
            open = 0;
        }
    }
    EXPECT_EQ(open, 0) << "still claimed at the end";
    EXPECT_GE(opens, size_t{ROUNDS});
}

}  // namespace
