// Scripted stand-in for the adapter's host library, for tests.
//
// It records every call (reads only as a count) and every written packet,
// plays back uplink bytes that a test queued, answers identification
// requests with a configurable identity and state, fails writes or reads on
// request and fires the device event. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {

// Forgets calls, packets, queued bytes and failure plans; every index is
// present and answers the first identification request with fakeIdentity().
void fakeReset();

// Whether CH375OpenDevice of index succeeds.
void fakeSetPresent(uint32_t index, bool present);

// Which identification request (1 = the first) the adapter answers; 0 never.
// The answer is DUALCAN_MSG_IDENTITY_LOW, DUALCAN_MSG_IDENTITY_HIGH, then DUALCAN_MSG_STATE with
// byte 1 = stateByte, queued right after that request was written.
void fakeSetAnswer(uint32_t index, uint32_t answerOnRequest, uint8_t stateByte);

// Identity bytes of the answer (16; bytes 0-4 type text, 6 the time-stamp
// scheme, 7 channel count, 7-15 serial).
void fakeSetIdentity(uint32_t index, const uint8_t identity[16]);

// Queues bytes that one later read of index delivers whole (at most 4096).
void fakeQueueUplink(uint32_t index, const uint8_t* bytes, uint32_t length);

// Queues bytes for the first read that starts delayMs after the next
// CH375SetExclusive(index, 1), i.e. during the open's first pause.
void fakeQueueAfterOpen(uint32_t index, uint32_t delayMs, const uint8_t* bytes, uint32_t length);

// Every read hands back this byte count (after copying what was queued);
// 0 restores honest counts.
void fakeSetReadCountOverride(uint32_t count);

// A failing write returns only after ms milliseconds (its failure decided
// when it began), as if its caller were preempted; 0 cancels.
void fakeSetFailedWriteDelay(uint32_t ms);

// The nth CH375WriteData from now (1-based) fails; 0 cancels.
void fakeFailWrite(uint32_t nth);

// Every CH375ReadData fails while set.
void fakeFailReads(bool fail);

// While set, a read of an open device blocks until CH375AbortRead or
// CH375CloseDevice of its index (or until cleared), then fails.
void fakeBlockReads(bool block);

// Waits until a read of index is blocked; false after timeoutMs.
bool fakeWaitBlockedRead(uint32_t index, uint32_t timeoutMs);

// Calls the notify callback registered for index with status.
void fakeFireDeviceEvent(uint32_t index, uint32_t status);

// Waits until index's queue is empty and the worker has started another read
// since (so the last bytes were dispatched). False after timeoutMs.
bool fakeWaitDrained(uint32_t index, uint32_t timeoutMs);

// Number of reads of index so far.
uint64_t fakeReadCount(uint32_t index);

}  // extern "C"

// C++ views of what was recorded (test side only).
struct FakeCall {
    std::string name;  // e.g. "OpenDevice", "SetExclusive", "WriteData"
    uint32_t index;
    uint32_t argument;  // enable/exclusive flag, written length, or 0
};

std::vector<FakeCall> fakeCalls();
std::vector<std::vector<uint8_t>> fakePackets(uint32_t index);
