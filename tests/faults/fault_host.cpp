/*
 * Stands in for the CH375 host library with one mutex-guarded State that both the library calls
 * and the fault controls work on. Writes only count, fail on plan, or queue an identification
 * answer; each successful read takes at most one queue entry and returns at once, with length 0
 * when nothing is queued. Every read also signals the condition variable, which is how the waiting
 * functions follow a reader on another thread. A test arms a fault first, then lets the library
 * under test run, then waits for the effect.
 */
#include "fault_host.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "protocol/host_library.h"
#include "protocol/wire_format.h"

namespace {
using Clock = std::chrono::steady_clock;
using Notify = HostNotifyRoutine;

// A one-shot plan: armed turns false as failed turns true, and failed then stays true until a new
// plan or a reset replaces the whole struct.
struct ReadPlan {
    bool armed = false;
    bool withData = false;
    Clock::time_point from;
    bool failed = false;
    uint64_t readsAtFailure = 0;
};

struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    std::deque<std::vector<uint8_t>> queue;
    uint32_t writeAttempts = 0;
    // Countdown where 0 means no failure is planned. Set to 3, it lets two writes pass (3 to 2, 2
    // to 1) and fails the third on reaching 0, after which writes succeed again.
    uint32_t writesUntilFailure = 0;
    ReadPlan readPlan;
    uint64_t reads = 0;
};

State& state() {
    static State s;
    return s;
}

// Builds one 16-byte record: the word in bytes 0 to 3, lowest byte first (0x12345678 becomes 78 56
// 34 12), the length 8 in byte 4, the data in bytes 5 to 12, and byte 13 left zero.
std::vector<uint8_t> deviceRecord(uint32_t word, const uint8_t data[8]) {
    std::vector<uint8_t> r(16, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(word >> (8 * i));
    r[4] = 8;
    std::memcpy(&r[5], data, 8);
    r[14] = 0x80;  // channel 1 markers (0, 1, 1)
    r[15] = 0x80;
    return r;
}

// Joins three records into a single 48-byte entry, so one read with enough room gets the complete
// answer. The caller must hold the lock.
void queueAnswer(State& s) {
    const uint8_t identity[16] = {'F', 'A', 'U', 'L', 'T', 0, '5', 2, '0', '0', '0', '0', '0', '0', '0', '7'};
    const uint8_t st[8] = {0, 0x03, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bytes = deviceRecord(DUALCAN_MSG_IDENTITY_LOW, identity);
    for (const auto& r : {deviceRecord(DUALCAN_MSG_IDENTITY_HIGH, identity + 8), deviceRecord(DUALCAN_MSG_STATE, st)}) {
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    s.queue.push_back(bytes);
}

// The length is compared first, so p[4] is never read from a shorter buffer.
bool isIdentify(const uint8_t* p, uint32_t length) {
    return length == DUALCAN_COMMAND_PACKET_SIZE && p[0] == 0x81 && p[1] == 0x86 && p[4] == 0x40;
}

// Whether this read is the planned one; lock held.
bool readFails(State& s) {
    ReadPlan& plan = s.readPlan;
    if (!plan.armed || Clock::now() < plan.from || (plan.withData && s.queue.empty())) return false;
    plan.armed = false;
    plan.failed = true;
    // CH375ReadData has already counted the failing read, so only a later read can push the
    // counter above this value.
    plan.readsAtFailure = s.reads;
    return true;
}
}  // namespace

HOST_LIBRARY_EXPORT void* HOST_CALL CH375OpenDevice(uint32_t index) {
    if (index != 0) return HOST_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(state().lock);
    state().open = true;
    return reinterpret_cast<void*>(uintptr_t{0x2000});
}

HOST_LIBRARY_EXPORT void HOST_CALL CH375CloseDevice(uint32_t) {
    std::lock_guard<std::mutex> g(state().lock);
    state().open = false;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375SetBufUpload(uint32_t, uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetBufDownload(uint32_t, uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetDeviceNotify(uint32_t, const char*, Notify) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetExclusive(uint32_t, uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortWrite(uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortRead(uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortInter(uint32_t) { return 1; }

HOST_LIBRARY_EXPORT int HOST_CALL CH375WriteData(uint32_t index, void* buffer, uint32_t* ioLength) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    ++s.writeAttempts;
    if (index != 0 || !s.open) return 0;
    // Calls rejected above never reach this countdown, though they are included in writeAttempts.
    if (s.writesUntilFailure != 0 && --s.writesUntilFailure == 0) return 0;
    if (isIdentify(static_cast<const uint8_t*>(buffer), *ioLength)) queueAnswer(s);
    return 1;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375ReadData(uint32_t index, void* buffer, uint32_t* ioLength) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    ++s.reads;
    // Notifying this early is sound because the lock is held until return: a woken waiter tests
    // its condition only after this read has finished changing the state.
    s.changed.notify_all();
    // readFails comes last because it uses up the plan; a read on another index or a closed device
    // leaves the plan armed.
    if (index != 0 || !s.open || readFails(s)) {
        *ioLength = 0;
        return 0;
    }
    uint32_t delivered = 0;
    if (!s.queue.empty()) {
        const std::vector<uint8_t>& next = s.queue.front();
        delivered = static_cast<uint32_t>(next.size() < *ioLength ? next.size() : *ioLength);
        if (delivered > 0) std::memcpy(buffer, next.data(), delivered);
        // The entry goes even if it was cut to fit: a 48-byte answer read into 20 bytes loses the
        // other 28.
        s.queue.pop_front();
    }
    *ioLength = delivered;
    return 1;
}

HOST_LIBRARY_EXPORT void faultReset() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // The reads counter is deliberately absent from this list; waits compare it with an earlier
    // value, so it must only grow.
    s.queue.clear();
    s.writeAttempts = 0;
    s.writesUntilFailure = 0;
    s.readPlan = ReadPlan{};
}

HOST_LIBRARY_EXPORT void faultQueue(const uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::mutex> g(state().lock);
    state().queue.emplace_back(bytes, bytes + length);
}

HOST_LIBRARY_EXPORT void faultFailWrite(uint32_t nth) {
    std::lock_guard<std::mutex> g(state().lock);
    state().writesUntilFailure = nth;
}

HOST_LIBRARY_EXPORT void faultFailRead(bool withData, uint32_t delayMs) {
    std::lock_guard<std::mutex> g(state().lock);
    state().readPlan = ReadPlan{true, withData, Clock::now() + std::chrono::milliseconds(delayMs), false};
}

HOST_LIBRARY_EXPORT bool faultWaitReadFailed(uint32_t timeoutMs) {
    State& s = state();
    std::unique_lock<std::mutex> g(s.lock);
    return s.changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return s.readPlan.failed; });
}

HOST_LIBRARY_EXPORT bool faultWaitReaderMovedOn(uint32_t timeoutMs) {
    State& s = state();
    std::unique_lock<std::mutex> g(s.lock);
    // The reader's next read shows that it has dealt with the failure.
    return s.changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                              [&] { return s.readPlan.failed && s.reads > s.readPlan.readsAtFailure; });
}

HOST_LIBRARY_EXPORT bool faultWaitDelivered(uint32_t timeoutMs) {
    State& s = state();
    std::unique_lock<std::mutex> g(s.lock);
    // One deadline covers both waits, so if the queue takes 30 of 100 ms to empty, 70 ms remain
    // for the next read.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!s.changed.wait_until(g, deadline, [&] { return s.queue.empty(); })) return false;
    // The read that emptied the queue is already in this count, so the second wait needs a further
    // one.
    const uint64_t seen = s.reads;
    return s.changed.wait_until(g, deadline, [&] { return s.reads > seen; });
}

HOST_LIBRARY_EXPORT uint32_t faultWriteAttempts() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().writeAttempts;
}
