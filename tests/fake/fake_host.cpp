#include "fake_host.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "protocol/host_library.h"
#include "protocol/record_codec.h"
#include "protocol/wire_format.h"

// The C++ test hooks, exported like the host functions.
#if defined(_WIN32)
#define FAKE_VISIBLE __declspec(dllexport)
#else
// Keeps the hooks that return C++ containers exported even when the build hides symbols by
// default.
#define FAKE_VISIBLE __attribute__((visibility("default")))
#endif

namespace {
using Clock = std::chrono::steady_clock;
using Notify = HostNotifyRoutine;
constexpr uint32_t DEVICES = 16;

// Uplink bytes that become readable some time after an open. An item starts armed with no due
// time, SetExclusive(1) sets due to now plus delayMs, and a read at or after that moment moves it
// into the queue.
struct Delayed {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    bool armed;  // waiting for the next SetExclusive(1)
    uint32_t delayMs;
};

struct Device {
    bool present = true;
    bool open = false;
    // Which identify request gets the answer, counted from 1. The test is for equality: with 2,
    // the first request goes unanswered, the second is answered and the third is not.
    uint32_t answerOn = 1;
    uint8_t stateByte = 0x03;
    // Sent as two messages of eight bytes each, low half first.
    uint8_t identity[16] = {'S', 'I', 'M', 'X', '1', 0, '5', 2, '0', '0', '0', '0', '0', '0', '4', '2'};
    uint32_t identifyRequests = 0;
    // One element is what one read delivers, however many records it holds.
    std::deque<std::vector<uint8_t>> queue;
    std::vector<Delayed> delayed;
    // Successful writes only; failed ones appear just in State::calls.
    std::vector<std::vector<uint8_t>> packets;
    Notify notify = nullptr;
    // Counts every read of this device, failed and blocked ones included, from the moment it
    // starts.
    uint64_t reads = 0;
    uint64_t aborts = 0;  // AbortRead and CloseDevice calls: each ends a blocked read
    // Reads waiting right now, not a running total.
    uint32_t blockedReads = 0;
};

// The lock guards all the fields, the devices included. Waiters with different conditions share
// changed, so it is signalled with notify_all.
struct State {
    std::mutex lock;
    std::condition_variable changed;
    Device devices[DEVICES];
    // In call order across all devices. Reads are not logged here, only counted per device.
    std::vector<FakeCall> calls;
    // Countdown shared by all devices; 0 means no failure is planned.
    uint32_t writesUntilFailure = 0;
    bool failReads = false;
    uint32_t readCountOverride = 0;
    uint32_t failureDelayMs = 0;
    bool blockReads = false;
};

// Built on first use, which C++ makes thread-safe. Callers take the lock before touching the
// fields.
State& state() {
    static State s;
    return s;
}

// Null for an index of 16 or more, so callers test the result.
Device* device(uint32_t index) { return index < DEVICES ? &state().devices[index] : nullptr; }

// The caller holds the lock.
void record(const char* name, uint32_t index, uint32_t argument) {
    state().calls.push_back(FakeCall{name, index, argument});
}

// A device message on wire channel 1, time field 0.
std::vector<uint8_t> messageRecord(uint32_t word, const uint8_t* data) {
    std::vector<uint8_t> r(DUALCAN_UPLINK_RECORD_SIZE);
    dualcan::encodeRecord(r.data(), 1, word, DUALCAN_COMMAND_INFO, data, 0);
    return r;
}

void queueAnswer(Device& d) {
    uint8_t state[8] = {0, d.stateByte, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bytes = messageRecord(DUALCAN_MSG_IDENTITY_LOW, d.identity);
    std::vector<uint8_t> high = messageRecord(DUALCAN_MSG_IDENTITY_HIGH, d.identity + 8);
    std::vector<uint8_t> st = messageRecord(DUALCAN_MSG_STATE, state);
    bytes.insert(bytes.end(), high.begin(), high.end());
    bytes.insert(bytes.end(), st.begin(), st.end());
    d.queue.push_back(bytes);
}

// A write failure decided now, returned after the configured delay with the
// lock released, as by a caller preempted between the failure and acting on it.
int failLater(std::unique_lock<std::mutex>& g) {
    // Copied while the lock is still held, since the sleep runs without it.
    const uint32_t delayMs = state().failureDelayMs;
    if (delayMs != 0) {
        // The caller gets its lock back released, so it must return at once without touching the
        // state again.
        g.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    return 0;
}

bool isIdentify(const uint8_t* p, uint32_t length) {
    // The length is compared first, so a shorter packet is never read past its end.
    return length == 14 && p[0] == 0x81 && p[1] == 0x86 && p[2] == 0x00 && p[3] == 0x00 && p[4] == 0x40;
}
}  // namespace

// ---- The eleven host-library functions ----

HOST_LIBRARY_EXPORT void* HOST_CALL CH375OpenDevice(uint32_t index) {
    std::lock_guard<std::mutex> g(state().lock);
    record("OpenDevice", index, 0);
    Device* d = device(index);
    if (d == nullptr || !d->present) return HOST_INVALID_HANDLE;
    d->open = true;
    // A made-up non-null value that differs per index, 0x1002 for index 2; nothing here
    // dereferences it.
    return reinterpret_cast<void*>(uintptr_t{0x1000} + index);
}

HOST_LIBRARY_EXPORT void HOST_CALL CH375CloseDevice(uint32_t index) {
    std::lock_guard<std::mutex> g(state().lock);
    record("CloseDevice", index, 0);
    if (Device* d = device(index)) {
        d->open = false;
        // A blocked read compares this count with the one it started from, so closing ends it just
        // as AbortRead does.
        ++d->aborts;
        state().changed.notify_all();
    }
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375SetBufUpload(uint32_t index, uint32_t enable) {
    std::lock_guard<std::mutex> g(state().lock);
    record("SetBufUpload", index, enable);
    return 1;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375SetBufDownload(uint32_t index, uint32_t enable) {
    std::lock_guard<std::mutex> g(state().lock);
    record("SetBufDownload", index, enable);
    return 1;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375SetDeviceNotify(uint32_t index, const char* deviceId, Notify notify) {
    std::lock_guard<std::mutex> g(state().lock);
    // Logs whether a device id was given, as 0 or 1, rather than the pointer.
    record("SetDeviceNotify", index, deviceId == nullptr ? 0 : 1);
    if (Device* d = device(index)) d->notify = notify;
    return 1;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375SetExclusive(uint32_t index, uint32_t exclusive) {
    std::lock_guard<std::mutex> g(state().lock);
    record("SetExclusive", index, exclusive);
    // Taking exclusive use starts the clock for the items fakeQueueAfterOpen stored. Items already
    // running keep their due time, because only armed ones are touched.
    if (Device* d = device(index); d != nullptr && exclusive == 1) {
        for (Delayed& item : d->delayed) {
            if (item.armed) {
                item.armed = false;
                item.due = Clock::now() + std::chrono::milliseconds(item.delayMs);
            }
        }
    }
    return 1;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375WriteData(uint32_t index, void* buffer, uint32_t* ioLength) {
    std::unique_lock<std::mutex> g(state().lock);
    State& s = state();
    record("WriteData", index, *ioLength);
    Device* d = device(index);
    if (d == nullptr) return 0;
    // The open check comes first, so a write to a closed device fails without using up the
    // countdown. With a countdown of 2, the first write lowers it to 1 and passes, the second
    // reaches 0 and fails, and 0 then means off.
    if (!d->open || (s.writesUntilFailure != 0 && --s.writesUntilFailure == 0)) return failLater(g);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    d->packets.emplace_back(bytes, bytes + *ioLength);
    // The count moves only for identify requests, because && skips it for other packets.
    if (isIdentify(bytes, *ioLength) && ++d->identifyRequests == d->answerOn) queueAnswer(*d);
    return 1;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375ReadData(uint32_t index, void* buffer, uint32_t* ioLength) {
    std::unique_lock<std::mutex> g(state().lock);
    State& s = state();
    Device* d = device(index);
    if (d == nullptr) return 0;
    ++d->reads;
    // Wakes fakeWaitDrained, which waits for a new read to begin.
    s.changed.notify_all();
    if (s.blockReads && d->open) {
        // Blocks like an unbuffered read of a silent adapter, until aborted.
        const uint64_t aborts = d->aborts;
        ++d->blockedReads;
        // Lets fakeWaitBlockedRead see that the read is now waiting.
        s.changed.notify_all();
        // The starting count was taken under this same lock, so an abort from before the read does
        // not end it, while one during the wait cannot be missed.
        s.changed.wait(g, [&] { return !s.blockReads || d->aborts != aborts; });
        --d->blockedReads;
        *ioLength = 0;
        return 0;
    }
    // A closed device fails at once, even while reads are set to block.
    if (s.failReads || !d->open) {
        *ioLength = 0;
        return 0;
    }
    const auto now = Clock::now();
    for (auto it = d->delayed.begin(); it != d->delayed.end(); ++it) {
        if (!it->armed && it->due <= now) {
            // Goes ahead of chunks already queued. The bytes are copied before erase destroys the
            // item, and the loop must then stop because erase invalidates the iterator; other due
            // items wait for later reads.
            d->queue.push_front(it->bytes);
            d->delayed.erase(it);
            break;
        }
    }
    uint32_t delivered = 0;
    if (!d->queue.empty()) {
        std::vector<uint8_t>& next = d->queue.front();
        // A chunk longer than the caller's room is cut and the rest discarded by the pop below: 48
        // bytes read with room for 32 deliver 32, and the other 16 are gone.
        delivered = static_cast<uint32_t>(next.size() < *ioLength ? next.size() : *ioLength);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (delivered != 0) std::memcpy(buffer, next.data(), delivered);
        d->queue.pop_front();
    }
    *ioLength = s.readCountOverride != 0 ? s.readCountOverride : delivered;
    // An empty queue is still a success, with a count of 0 unless it is overridden.
    return 1;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortWrite(uint32_t index) {
    std::lock_guard<std::mutex> g(state().lock);
    record("AbortWrite", index, 0);
    return 1;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortRead(uint32_t index) {
    std::lock_guard<std::mutex> g(state().lock);
    record("AbortRead", index, 0);
    if (Device* d = device(index)) {
        ++d->aborts;
        state().changed.notify_all();
    }
    return 1;
}

#ifndef FAKE_WITHOUT_ABORT_INTER
// Defining FAKE_WITHOUT_ABORT_INTER builds a library that lacks this export.
HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortInter(uint32_t index) {
    std::lock_guard<std::mutex> g(state().lock);
    record("AbortInter", index, 0);
    return 1;
}
#endif

// ---- Test controls ----

HOST_LIBRARY_EXPORT void fakeReset() {
    std::lock_guard<std::mutex> g(state().lock);
    State& s = state();
    for (Device& d : s.devices) {
        const bool open = d.open;
        const Notify notify = d.notify;
        const uint64_t reads = d.reads;
        d = Device{};
        d.open = open;  // the library's view of the USB handle outlives a test
        d.notify = notify;
        // fakeWaitDrained waits for this count to rise, so it is carried over instead of
        // restarting at 0.
        d.reads = reads;
    }
    s.calls.clear();
    s.writesUntilFailure = 0;
    s.failReads = false;
    s.readCountOverride = 0;
    s.failureDelayMs = 0;
    s.blockReads = false;
    s.changed.notify_all();
}

HOST_LIBRARY_EXPORT void fakeSetPresent(uint32_t index, bool present) {
    std::lock_guard<std::mutex> g(state().lock);
    // Looked at only by CH375OpenDevice; a device that is already open goes on working.
    if (Device* d = device(index)) d->present = present;
}

HOST_LIBRARY_EXPORT void fakeSetAnswer(uint32_t index, uint32_t answerOnRequest, uint8_t stateByte) {
    std::lock_guard<std::mutex> g(state().lock);
    if (Device* d = device(index)) {
        d->answerOn = answerOnRequest;
        d->stateByte = stateByte;
        // answerOnRequest counts from this call, not from requests made earlier.
        d->identifyRequests = 0;
    }
}

HOST_LIBRARY_EXPORT void fakeSetIdentity(uint32_t index, const uint8_t identity[16]) {
    std::lock_guard<std::mutex> g(state().lock);
    if (Device* d = device(index)) std::memcpy(d->identity, identity, 16);
}

HOST_LIBRARY_EXPORT void fakeQueueUplink(uint32_t index, const uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::mutex> g(state().lock);
    // Each call makes one chunk, so two calls need two reads.
    if (Device* d = device(index)) d->queue.emplace_back(bytes, bytes + length);
}

HOST_LIBRARY_EXPORT void fakeQueueAfterOpen(uint32_t index, uint32_t delayMs, const uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::mutex> g(state().lock);
    if (Device* d = device(index)) {
        // The due time is a placeholder until SetExclusive(1) sets it.
        d->delayed.push_back(Delayed{Clock::time_point{}, std::vector<uint8_t>(bytes, bytes + length), true, delayMs});
    }
}

HOST_LIBRARY_EXPORT void fakeSetReadCountOverride(uint32_t count) {
    std::lock_guard<std::mutex> g(state().lock);
    // Changes only the count a successful read reports, not the bytes copied, so the two can
    // differ. 0 restores the real count.
    state().readCountOverride = count;
}

HOST_LIBRARY_EXPORT void fakeSetFailedWriteDelay(uint32_t ms) {
    std::lock_guard<std::mutex> g(state().lock);
    state().failureDelayMs = ms;
}

HOST_LIBRARY_EXPORT void fakeFailWrite(uint32_t nth) {
    std::lock_guard<std::mutex> g(state().lock);
    // 1 fails the next write to an open device, whichever device that is; 0 cancels a planned
    // failure.
    state().writesUntilFailure = nth;
}

HOST_LIBRARY_EXPORT void fakeFailReads(bool fail) {
    std::lock_guard<std::mutex> g(state().lock);
    state().failReads = fail;
}

HOST_LIBRARY_EXPORT void fakeBlockReads(bool block) {
    std::lock_guard<std::mutex> g(state().lock);
    state().blockReads = block;
    // Blocked reads test the flag only when woken, so switching it off has to signal them.
    state().changed.notify_all();
}

HOST_LIBRARY_EXPORT bool fakeWaitBlockedRead(uint32_t index, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> g(state().lock);
    Device* d = device(index);
    // True at once if a read is already blocked; false on timeout or for an index out of range.
    return d != nullptr && state().changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                                    [&] { return d->blockedReads > 0; });
}

HOST_LIBRARY_EXPORT void fakeFireDeviceEvent(uint32_t index, uint32_t status) {
    Notify notify = nullptr;
    {
        // Only the pointer is fetched under the lock. The routine runs without it, since the mutex
        // is not recursive and a routine calling back into these functions would deadlock.
        std::lock_guard<std::mutex> g(state().lock);
        if (Device* d = device(index)) notify = d->notify;
    }
    if (notify == nullptr) return;
#if defined(_WIN64)
    // A ULONG argument arrives in a 64-bit register whose upper half holds
    // whatever the caller left there: the fake leaves garbage, which the
    // library's routine must not read.
    using WideNotify = void (*)(uint64_t);
    // A status of 3 arrives as 0xA5A5A5A500000003.
    reinterpret_cast<WideNotify>(reinterpret_cast<void*>(notify))(0xA5A5A5A500000000ull | status);
#else
    notify(status);
#endif
}

HOST_LIBRARY_EXPORT bool fakeWaitDrained(uint32_t index, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> g(state().lock);
    Device* d = device(index);
    if (d == nullptr) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Items still armed count as pending, so this times out if no SetExclusive(1) starts them.
    if (!state().changed.wait_until(g, deadline, [&] { return d->queue.empty() && d->delayed.empty(); })) {
        return false;
    }
    // An empty queue shows only that the last chunk was taken. With a single reading thread, one
    // more read beginning shows that it has finished with that chunk. Both waits share one
    // deadline.
    const uint64_t seen = d->reads;
    return state().changed.wait_until(g, deadline, [&] { return d->reads > seen; });
}

HOST_LIBRARY_EXPORT uint64_t fakeReadCount(uint32_t index) {
    std::lock_guard<std::mutex> g(state().lock);
    Device* d = device(index);
    return d == nullptr ? 0 : d->reads;
}

FAKE_VISIBLE std::vector<FakeCall> fakeCalls() {
    std::lock_guard<std::mutex> g(state().lock);
    // Returned as a copy, so the caller can inspect it while other threads go on adding calls.
    return state().calls;
}

FAKE_VISIBLE std::vector<std::vector<uint8_t>> fakePackets(uint32_t index) {
    std::lock_guard<std::mutex> g(state().lock);
    Device* d = device(index);
    return d == nullptr ? std::vector<std::vector<uint8_t>>{} : d->packets;
}
