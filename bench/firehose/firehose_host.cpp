// The firehose host library: the eleven host functions over a clock-paced
// record source, and the controls declared in firehose_host.h.
#include "firehose_host.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "protocol/byte_order.h"
#include "protocol/host_library.h"
#include "protocol/record_codec.h"
#include "protocol/wire_format.h"

namespace {
using Notify = HostNotifyRoutine;

using namespace dualcan;

constexpr uint32_t RECORD = DUALCAN_UPLINK_RECORD_SIZE;
constexpr uint32_t MAX_RECORDS = DUALCAN_UPLINK_MAX_RECORDS;  // what one 4096-byte read can carry
constexpr uint64_t US_PER_SECOND = 1000000;
constexpr uint32_t STREAM_ID[2] = {0x100, 0x200};
constexpr uint8_t IDENTITY[16] = {'F', 'H', 'O', 'S', 'E', 0, '5', 2, '0', '0', '0', '0', '0', '0', '0', '1'};
constexpr uint8_t STATE_READY = 0x03;

// Monotonic, so a change of the system date cannot disturb the pacing, which subtracts a start
// moment from this value.
uint64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Pacing state of one stream. What is owed is computed from startNs and the rate, less emitted, so
// a late read catches up instead of losing records.
struct Channel {
    bool streaming = false;
    uint64_t startNs = 0;
    uint64_t emitted = 0;  // records handed over since startNs
    uint32_t seq = 0;      // runs on across starts
};

// Relaxed atomics, because the write path and firehoseCounters touch them without the lock. Each
// figure is exact by itself, but a set read during traffic need not belong to one moment.
struct Counters {
    std::atomic<uint64_t> delivered[2]{};
    std::atomic<uint64_t> reads{0}, readsWithData{0}, timeBases{0};
    std::atomic<uint64_t> writes{0}, failedWrites{0}, framesWritten[2]{};
    std::atomic<uint64_t> commands{0}, identifyRequests{0}, txOutOfOrder[2]{};
    std::atomic<uint64_t> maxBacklog{0};
};

// The state of the one adapter. The fields from open on are atomic so that reads, writes and
// callbacks can use them without the lock.
struct Firehose {
    std::mutex lock;  // guards the fields up to counters; never held across a callback
    double ratePerNs = 21277e-9;
    bool follow = false;
    bool stampDue = false;
    bool answerPending = false;
    // Moment of the last MSG_TIME_BASE; the time field of each data record counts from it.
    uint64_t timeBaseUs = 0;
    bool timeBaseSent = false;
    Channel channels[2];
    // Kept between reads, so the alternation carries on where the previous read stopped.
    int nextChannel = 0;

    std::atomic<bool> open{false};
    std::atomic<Notify> notify{nullptr};
    // Starts at -1 so that a first sequence number of 0 counts as rising.
    std::atomic<int64_t> lastTxSeq[2]{{-1}, {-1}};  // each written by one transmit thread
    Counters counters;
};

// Built on first use; the language makes that initialisation safe when several threads arrive
// together.
Firehose& hose() {
    static Firehose f;
    return f;
}

// Restarts the pacing but leaves seq alone, so the numbers stay consecutive over several starts.
// Call with the lock held.
void startChannel(Channel& ch, uint64_t now) {
    ch.streaming = true;
    ch.startNs = now;
    ch.emitted = 0;
}

// Records due but not yet handed over are forgotten. They had no sequence number yet, so this
// leaves no gap. Call with the lock held.
void stopAll(Firehose& f) {
    for (Channel& ch : f.channels) ch.streaming = false;
}

// Records owed at now. At the default rate, 1 ms after the start gives 21.277, cut to 21; with 20
// emitted, 1 is due. The comparison guards the unsigned subtraction, since lowering the rate in
// mid-stream can put target below emitted.
uint64_t due(const Firehose& f, const Channel& ch, uint64_t now) {
    if (!ch.streaming) return 0;
    const auto target = static_cast<uint64_t>(static_cast<double>(now - ch.startNs) * f.ratePerNs);
    return target > ch.emitted ? target - ch.emitted : 0;
}

// Writes the identification answer: identity low and high, then the state.
uint32_t writeAnswer(uint8_t* out) {
    const uint8_t state[8] = {0, STATE_READY, 0, 0, 0, 0, 0, 0};
    encodeRecord(out, 1, DUALCAN_MSG_IDENTITY_LOW, 8, IDENTITY, 0);
    encodeRecord(out + RECORD, 1, DUALCAN_MSG_IDENTITY_HIGH, 8, IDENTITY + 8, 0);
    encodeRecord(out + 2 * RECORD, 1, DUALCAN_MSG_STATE, 8, state, 0);
    return 3;
}

// Hands over the records due now, at most room of them; lock held.
uint32_t writeDue(Firehose& f, uint8_t* out, uint32_t room) {
    const uint64_t now = nowNs();
    uint64_t left[2] = {due(f, f.channels[0], now), due(f, f.channels[1], now)};
    const uint64_t backlog = left[0] + left[1];
    if (backlog == 0 || room == 0) return 0;
    if (backlog > f.counters.maxBacklog.load(std::memory_order_relaxed)) {
        f.counters.maxBacklog.store(backlog, std::memory_order_relaxed);
    }
    const uint64_t nowUs = now / 1000;
    uint32_t n = 0;
    if (!f.timeBaseSent || nowUs - f.timeBaseUs >= US_PER_SECOND) {
        uint8_t data[8];
        encodeTimeBase(data, nowUs);
        encodeRecord(out, 1, DUALCAN_MSG_TIME_BASE, 8, data, 0);
        f.timeBaseUs = nowUs;
        f.timeBaseSent = true;
        f.counters.timeBases.fetch_add(1, std::memory_order_relaxed);
        ++n;
    }
    const auto t = static_cast<uint32_t>(nowUs - f.timeBaseUs) & 0x1FFFFF;
    uint64_t handed[2] = {0, 0};
    while (n < room && (left[0] > 0 || left[1] > 0)) {
        int c = f.nextChannel;
        if (left[c] == 0) c ^= 1;
        f.nextChannel = c ^ 1;
        Channel& ch = f.channels[c];
        uint8_t data[8];
        storeLe32(data, ch.seq++);
        const uint64_t dueNs =
            ch.startNs + static_cast<uint64_t>(static_cast<double>(ch.emitted + 1) / f.ratePerNs);
        storeLe32(data + 4, static_cast<uint32_t>(f.stampDue ? dueNs / 1000 : nowUs));
        encodeRecord(out + n * RECORD, static_cast<uint8_t>(c + 1), STREAM_ID[c], 8, data, t);
        ++ch.emitted;
        --left[c];
        ++handed[c];
        ++n;
    }
    for (int c = 0; c < 2; ++c) f.counters.delivered[c].fetch_add(handed[c], std::memory_order_relaxed);
    return n;
}

void onCommand(Firehose& f, const uint8_t* packet) {
    const uint32_t code = loadLe32(packet + 1);
    const int channel = (packet[0] & DUALCAN_HEADER_CHANNEL_2) ? 1 : 0;
    std::lock_guard<std::mutex> g(f.lock);
    f.counters.commands.fetch_add(1, std::memory_order_relaxed);
    if (code == DUALCAN_CMD_IDENTIFY) {
        f.answerPending = true;
        f.counters.identifyRequests.fetch_add(1, std::memory_order_relaxed);
    } else if (f.follow && code == DUALCAN_CMD_SET_MODE) {
        startChannel(f.channels[channel], nowNs());
    } else if (f.follow && code == DUALCAN_CMD_CHANNEL_RESET) {
        f.channels[channel].streaming = false;
    } else if (f.follow && code == DUALCAN_CMD_CLOSE) {
        stopAll(f);
    }
}

void onFrames(Firehose& f, const uint8_t* packet, uint32_t length) {
    const int channel = (packet[0] & DUALCAN_HEADER_CHANNEL_2) ? 1 : 0;
    uint32_t frames = packet[0] & DUALCAN_HEADER_COUNT_MASK;
    const uint32_t fit = (length - 1) / DUALCAN_WIRE_FRAME_SIZE;
    if (frames > fit) frames = fit;
    for (uint32_t k = 0; k < frames; ++k) {
        const int64_t seq = loadLe32(packet + 1 + k * DUALCAN_WIRE_FRAME_SIZE + DUALCAN_WIRE_DATA);
        if (seq <= f.lastTxSeq[channel].load(std::memory_order_relaxed)) {
            f.counters.txOutOfOrder[channel].fetch_add(1, std::memory_order_relaxed);
        }
        f.lastTxSeq[channel].store(seq, std::memory_order_relaxed);
    }
    f.counters.framesWritten[channel].fetch_add(frames, std::memory_order_relaxed);
}
}  // namespace

// ---- The eleven host-library functions ----

HOST_LIBRARY_EXPORT void* HOST_CALL CH375OpenDevice(uint32_t index) {
    if (index != 0) return HOST_INVALID_HANDLE;
    Firehose& f = hose();
    std::lock_guard<std::mutex> g(f.lock);
    if (f.follow) stopAll(f);  // a fresh open finds the adapter's channels stopped
    // An answer asked for in an earlier session must not turn up in this one.
    f.answerPending = false;
    f.open.store(true, std::memory_order_release);
    // Just a value to return: the functions here find the device by index and do not take the
    // handle back.
    return reinterpret_cast<void*>(uintptr_t{0x1000});
}

HOST_LIBRARY_EXPORT void HOST_CALL CH375CloseDevice(uint32_t index) {
    if (index != 0) return;
    Firehose& f = hose();
    std::lock_guard<std::mutex> g(f.lock);
    if (f.follow) stopAll(f);
    f.answerPending = false;
    f.open.store(false, std::memory_order_release);
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375SetBufUpload(uint32_t, uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetBufDownload(uint32_t, uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetExclusive(uint32_t, uint32_t) { return 1; }
// Reads and writes here do not wait for data, so there is nothing to abort.
HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortWrite(uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortRead(uint32_t) { return 1; }
HOST_LIBRARY_EXPORT int HOST_CALL CH375AbortInter(uint32_t) { return 1; }

// A null routine ends the notification, since firehoseFireDeviceEvent skips it.
HOST_LIBRARY_EXPORT int HOST_CALL CH375SetDeviceNotify(uint32_t index, const char*, Notify notify) {
    if (index == 0) hose().notify.store(notify, std::memory_order_release);
    return 1;
}

HOST_LIBRARY_EXPORT int HOST_CALL CH375WriteData(uint32_t index, void* buffer, uint32_t* ioLength) {
    Firehose& f = hose();
    const auto* packet = static_cast<const uint8_t*>(buffer);
    const uint32_t length = *ioLength;
    if (index != 0 || !f.open.load(std::memory_order_acquire) || length < 1 + DUALCAN_WIRE_FRAME_SIZE) {
        f.counters.failedWrites.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    if (packet[0] & DUALCAN_HEADER_COMMAND) {
        onCommand(f, packet);
    } else {
        onFrames(f, packet, length);
    }
    f.counters.writes.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

// A read with nothing due succeeds with length 0; failure is kept for a closed or absent device.
HOST_LIBRARY_EXPORT int HOST_CALL CH375ReadData(uint32_t index, void* buffer, uint32_t* ioLength) {
    Firehose& f = hose();
    f.counters.reads.fetch_add(1, std::memory_order_relaxed);
    if (index != 0 || !f.open.load(std::memory_order_acquire)) {
        *ioLength = 0;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t room = *ioLength / RECORD;
    if (room > MAX_RECORDS) room = MAX_RECORDS;
    uint32_t n = 0;
    {
        std::lock_guard<std::mutex> g(f.lock);
        // The answer goes out whole or stays pending for a read with more room. Due data may
        // follow it in the same read, in the 253 places left of 256.
        if (f.answerPending && room >= 3) {
            n = writeAnswer(out);
            f.answerPending = false;
        }
        n += writeDue(f, out + n * RECORD, room - n);
    }
    if (n > 0) f.counters.readsWithData.fetch_add(1, std::memory_order_relaxed);
    *ioLength = n * RECORD;
    return 1;
}

// ---- Controls ----

HOST_LIBRARY_EXPORT void firehoseSetRate(double recordsPerSecondPerChannel) {
    // due() applies the rate to all the time since startNs. Raising it in mid-stream therefore
    // releases a burst, and lowering it holds the stream until the target passes emitted again, so
    // set it while stopped.
    Firehose& f = hose();
    std::lock_guard<std::mutex> g(f.lock);
    f.ratePerNs = recordsPerSecondPerChannel * 1e-9;
}

HOST_LIBRARY_EXPORT void firehoseStart() {
    Firehose& f = hose();
    std::lock_guard<std::mutex> g(f.lock);
    const uint64_t now = nowNs();
    // One start moment for both, so the channels fall due in step.
    for (Channel& ch : f.channels) startChannel(ch, now);
    f.counters.maxBacklog.store(0, std::memory_order_relaxed);
}

HOST_LIBRARY_EXPORT void firehoseStop() {
    Firehose& f = hose();
    std::lock_guard<std::mutex> g(f.lock);
    stopAll(f);
}

HOST_LIBRARY_EXPORT void firehoseFollowChannelStart(int follow) {
    Firehose& f = hose();
    std::lock_guard<std::mutex> g(f.lock);
    // Affects later commands, opens and closes; channels already streaming carry on.
    f.follow = follow != 0;
}

HOST_LIBRARY_EXPORT void firehoseStampDueMoment(int due) {
    Firehose& f = hose();
    std::lock_guard<std::mutex> g(f.lock);
    f.stampDue = due != 0;
}

HOST_LIBRARY_EXPORT void firehoseCounters(FirehoseCounters* out) {
    Firehose& f = hose();
    const Counters& c = f.counters;
    for (int i = 0; i < 2; ++i) {
        out->delivered[i] = c.delivered[i].load(std::memory_order_relaxed);
        out->framesWritten[i] = c.framesWritten[i].load(std::memory_order_relaxed);
        out->txOutOfOrder[i] = c.txOutOfOrder[i].load(std::memory_order_relaxed);
    }
    out->reads = c.reads.load(std::memory_order_relaxed);
    out->readsWithData = c.readsWithData.load(std::memory_order_relaxed);
    out->timeBases = c.timeBases.load(std::memory_order_relaxed);
    out->writes = c.writes.load(std::memory_order_relaxed);
    out->failedWrites = c.failedWrites.load(std::memory_order_relaxed);
    out->commands = c.commands.load(std::memory_order_relaxed);
    out->identifyRequests = c.identifyRequests.load(std::memory_order_relaxed);
    out->maxBacklog = c.maxBacklog.load(std::memory_order_relaxed);
    // Only seq needs the lock. While streaming, nextSeq may be ahead of the delivered figures read
    // above, so stop the stream first when they must match.
    std::lock_guard<std::mutex> g(f.lock);
    for (int i = 0; i < 2; ++i) out->nextSeq[i] = f.channels[i].seq;
}

HOST_LIBRARY_EXPORT void firehoseFireDeviceEvent(uint32_t status) {
    const Notify notify = hose().notify.load(std::memory_order_acquire);
    // Called on the caller's thread with no lock held, so the routine may call host functions
    // itself.
    if (notify != nullptr) notify(status);
}

HOST_LIBRARY_EXPORT uint64_t firehoseNowUs() { return nowNs() / 1000; }
