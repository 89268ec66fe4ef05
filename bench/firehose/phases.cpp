#include "phases.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "device/device_table.h"
#include "dualcan.h"
#include "firehose_host.h"
#include "receivers.h"

namespace firehose_bench {

namespace {
constexpr uint32_t SETTLE_MS = 200;
constexpr uint64_t DRAIN_TIMEOUT_NS = 3000000000ull;

// Creating one starts the measurement.
struct Window {
    uint64_t cpu0 = processCpuNs();
    uint64_t wall0 = wallNs();
    double seconds() const { return static_cast<double>(wallNs() - wall0) * 1e-9; }
    // CPU time per wall time: 1.0 is one core fully busy, and several threads together can exceed
    // it.
    double cost() const {
        return static_cast<double>(processCpuNs() - cpu0) / static_cast<double>(wallNs() - wall0);
    }
};

uint64_t droppedAtRing(int channel) {
    return dualcan::deviceSlot(DEVICE_INDEX)->channels[channel].droppedFrames.load(std::memory_order_relaxed);
}

FirehoseCounters counters() {
    FirehoseCounters c{};
    firehoseCounters(&c);
    return c;
}

void storeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

// Cost of threads that do nothing but sleep ms at a time, as a floor for the idle figures.
// Starting and joining them stays outside the window.
double sleeperFloor(uint32_t seconds, uint32_t threads, uint32_t ms) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> sleepers;
    for (uint32_t i = 0; i < threads; ++i) {
        sleepers.emplace_back([&stop, ms] {
            while (!stop.load(std::memory_order_relaxed)) sleepMs(ms);
        });
    }
    sleepMs(SETTLE_MS);
    const Window w;
    sleepMs(seconds * 1000);
    const double cost = w.cost();
    stop.store(true);
    for (std::thread& t : sleepers) t.join();
    return cost;
}

// The calling thread just sleeps, so what is measured is the work of the process's other threads.
double idleCost(uint32_t seconds) {
    sleepMs(SETTLE_MS);
    const Window w;
    sleepMs(seconds * 1000);
    return w.cost();
}

WaitingCost idleWithReceivers(uint32_t seconds, int32_t waitTime) {
    Receivers receivers(waitTime, counters().nextSeq);
    sleepMs(SETTLE_MS);
    const uint64_t calls0 = receivers.calls();
    const Window w;
    sleepMs(seconds * 1000);
    WaitingCost r;
    r.cost = w.cost();
    // Halved to give calls per second for one of the two channels.
    r.calls = static_cast<double>(receivers.calls() - calls0) / 2 / w.seconds();
    receivers.stop();
    return r;
}

namespace {
// Streams for ms, pausing the receivers for stallMs in the middle.
void stream(Receivers& receivers, uint32_t ms, uint32_t stallMs) {
    firehoseStart();
    // For 3000 ms with a stall of 1000: 1000 before, 1000 paused, 1000 after. stallMs must not
    // exceed ms, as the subtraction is unsigned.
    const uint32_t before = (ms - stallMs) / 2;
    sleepMs(before);
    if (stallMs > 0) {
        receivers.pause(true);
        sleepMs(stallMs);
        receivers.pause(false);
    }
    sleepMs(ms - stallMs - before);
    firehoseStop();
}

// Waits until every record handed over was received or counted as dropped.
bool drain(const Receivers& receivers, const FirehoseCounters& before, const uint64_t (&droppedBefore)[2],
           TrafficResult& r) {
    // The stream has stopped, so the delivered figures are final and one reading is enough; only
    // received and dropped still move.
    const FirehoseCounters after = counters();
    const uint64_t start = wallNs();
    for (;;) {
        bool accounted = true;
        for (int c = 0; c < 2; ++c) {
            r.sent[c] = after.delivered[c] - before.delivered[c];
            r.dropped[c] = droppedAtRing(c) - droppedBefore[c];
            // Greater counts as accounted too, so surplus frames do not hold up the wait; they
            // show as delivered above sent.
            accounted = accounted && receivers.delivered(c) + r.dropped[c] >= r.sent[c];
        }
        if (accounted || wallNs() - start > DRAIN_TIMEOUT_NS) return accounted;
        sleepMs(1);
    }
}
}  // namespace

TrafficResult traffic(double perChannel, uint32_t seconds, int32_t waitTime, uint32_t stallMs) {
    TrafficResult r;
    const FirehoseCounters before = counters();
    const uint64_t droppedBefore[2] = {droppedAtRing(0), droppedAtRing(1)};
    Receivers receivers(waitTime, before.nextSeq);
    firehoseSetRate(perChannel);
    sleepMs(SETTLE_MS);
    // Quiet and streaming windows alternate with the same threads, so slow
    // drift of the machine's load falls on both sides of the difference.
    const uint32_t windows = stallMs > 0 ? 1 : seconds / 2;
    const uint32_t streamMs = seconds * 1000 / windows;
    uint64_t quietCpu = 0, quietWall = 0, busyCpu = 0, busyWall = 0, quietCalls = 0, busyCalls = 0;
    uint64_t quietReceiversCpu = 0, busyReceiversCpu = 0;
    for (uint32_t i = 0; i < windows; ++i) {
        sleepMs(SETTLE_MS);  // the previous window's frames drain first
        const uint64_t calls0 = receivers.calls();
        const Window quiet;
        const uint64_t receivers0 = receivers.cpuNs();
        sleepMs(streamMs / 2);
        const uint64_t receivers1 = receivers.cpuNs();
        quietReceiversCpu += receivers1 - receivers0;
        const uint64_t calls1 = receivers.calls();
        const double quietCost = quiet.cost();
        quietCpu += processCpuNs() - quiet.cpu0;
        quietWall += wallNs() - quiet.wall0;
        const Window busy;
        stream(receivers, streamMs, stallMs);
        busyReceiversCpu += receivers.cpuNs() - receivers1;
        busyCpu += processCpuNs() - busy.cpu0;
        busyWall += wallNs() - busy.wall0;
        quietCalls += calls1 - calls0;
        busyCalls += receivers.calls() - calls1;
        r.windowCosts.push_back(busy.cost() - quietCost);
        r.maxBacklog = std::max(r.maxBacklog, counters().maxBacklog);
    }
    r.seconds = static_cast<double>(busyWall) * 1e-9;
    r.cost = static_cast<double>(busyCpu) / static_cast<double>(busyWall);
    r.quietCost = static_cast<double>(quietCpu) / static_cast<double>(quietWall);
    r.receiversCost = static_cast<double>(busyReceiversCpu) / static_cast<double>(busyWall);
    r.receiversQuietCost = static_cast<double>(quietReceiversCpu) / static_cast<double>(quietWall);
    r.quietCalls = static_cast<double>(quietCalls) * 1e9 / 2 / static_cast<double>(quietWall);
    r.busyCalls = static_cast<double>(busyCalls) * 1e9 / 2 / static_cast<double>(busyWall);
    r.drained = drain(receivers, before, droppedBefore, r);
    sleepMs(20);  // anything beyond the sent count would show up as extra
    receivers.stop();
    for (int c = 0; c < 2; ++c) {
        const ChannelTally& t = receivers.tally(c);
        r.delivered[c] = t.delivered.load();
        r.lost[c] = t.lost;
        r.reordered[c] = t.reordered;
        r.latency.merge(t.latency);
    }
    return r;
}

// Sends batches as fast as the calls return. The host library's own count goes into the result
// beside the number the calls reported, so the two can be compared.
TransmitResult transmit(uint32_t batch, uint32_t channel, double seconds) {
    static uint32_t seq[2] = {0, 0};  // the host library checks it rises per channel
    TransmitResult r;
    std::vector<CanFrame> frames(batch);
    for (CanFrame& f : frames) {
        f = CanFrame{};
        f.id = 0x300;
        f.length = 8;
    }
    const FirehoseCounters before = counters();
    const Window w;
    const auto limitNs = static_cast<uint64_t>(seconds * 1e9);
    for (uint32_t call = 0;; ++call) {
        // The clock is read once in 64 calls to keep its cost out of the figure, so a run can
        // overshoot the limit by up to 63 calls.
        if ((call & 63) == 0 && wallNs() - w.wall0 >= limitNs) break;
        for (CanFrame& f : frames) storeLe32(f.data, seq[channel]++);
        const uint32_t sent = VCI_Transmit(DEVICE_TYPE, DEVICE_INDEX, channel, frames.data(), batch);
        r.frames += sent;
        // A short batch ends the run; its accepted frames are already added.
        if (sent != batch) break;
    }
    // Covers the whole process, including background threads, not just this one.
    r.cpuNs = static_cast<double>(processCpuNs() - w.cpu0);
    r.seconds = w.seconds();
    const FirehoseCounters after = counters();
    r.counted = after.framesWritten[channel] - before.framesWritten[channel];
    r.outOfOrder = after.txOutOfOrder[channel] - before.txOutOfOrder[channel];
    return r;
}

std::vector<double> openTimes(uint32_t count) {
    std::vector<double> ms;
    for (uint32_t i = 0; i < count; ++i) {
        // Closes before each open but the first, outside the timed part. The last open stays in
        // place for the phases that follow.
        if (i > 0) VCI_CloseDevice(DEVICE_TYPE, DEVICE_INDEX);
        const uint64_t t0 = wallNs();
        const uint32_t opened = VCI_OpenDevice(DEVICE_TYPE, DEVICE_INDEX, 0);
        const uint64_t t1 = wallNs();
        // An empty list tells the caller that an open failed, even if earlier ones worked.
        if (opened != 1) return {};
        ms.push_back(static_cast<double>(t1 - t0) * 1e-6);
    }
    return ms;
}

bool startChannels() {
    // Timing key 0x0014: 1 Mbit/s; a mask of all ones accepts every frame.
    InitConfig config{0, 0xFFFFFFFFu, 0, 0, 0x00, 0x14, 0};
    for (uint32_t c = 0; c < 2; ++c) {
        if (VCI_InitCAN(DEVICE_TYPE, DEVICE_INDEX, c, &config) != 1) return false;
        if (VCI_StartCAN(DEVICE_TYPE, DEVICE_INDEX, c) != 1) return false;
    }
    return true;
}

// Average time of one push or one take on a single thread, without contention; -1 if frames went
// missing.
double ringNsPerOperation() {
    static dualcan::FrameRing ring;
    constexpr uint32_t ROUNDS = 2000;
    // Each burst has to fit the ring whole, since a frame not stored would be missing from the
    // checksum.
    constexpr uint32_t BURST = dualcan::RING_SLOTS - 1;
    dualcan::RingFrame frame{};
    uint64_t checksum = 0;
    const uint64_t t0 = wallNs();
    for (uint32_t round = 0; round < ROUNDS; ++round) {
        for (uint32_t i = 0; i < BURST; ++i) {
            frame.word = i;
            ring.push(frame);
        }
        // One frame a call, as a receiver taking frames one by one.
        dualcan::RingFrame out;
        while (ring.take(1, [&out](uint32_t, const dualcan::RingFrame& f) { out = f; }) == 1) checksum += out.word;
    }
    const uint64_t t1 = wallNs();
    // The checksum keeps the loop from being optimised away and proves every frame came out.
    const uint64_t expected = uint64_t{ROUNDS} * BURST * (BURST - 1) / 2;
    // The words of a burst run from 0 to BURST - 1: a burst of 4 would add 0 + 1 + 2 + 3 = 6,
    // which is 4 * 3 / 2.
    if (checksum != expected) return -1;
    // Two operations per frame, a push and a take. The empty take that ends each round is not
    // counted.
    return static_cast<double>(t1 - t0) / (2.0 * ROUNDS * BURST);
}

}  // namespace firehose_bench
