/*
 * Two threads, one per channel, loop over VCI_Receive until told to stop and check each batch
 * against the sequence number and time stamp in the frame data. Calls and deliveries are atomics
 * that can be read meanwhile; the other tallies are plain and belong to the thread until stop()
 * has joined it.
 */
#include "receivers.h"

#include "dualcan.h"
#include "firehose_host.h"

#include <pthread.h>
#include <time.h>

namespace firehose_bench {

namespace {
constexpr uint32_t CAPACITY = 256;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
}  // namespace

Receivers::Receivers(int32_t waitTime, const uint32_t firstSeq[2]) : waitTime_(waitTime) {
    // Set before the threads start, because run() copies its channel's value once.
    expected_[0] = firstSeq[0];
    expected_[1] = firstSeq[1];
    for (int c = 0; c < 2; ++c) threads_[c] = std::thread([this, c] { run(c); });
}

Receivers::~Receivers() { stop(); }

// Reads the clocks of live threads, so call it before stop() joins them.
uint64_t Receivers::cpuNs() const {
    uint64_t sum = 0;
    for (const std::thread& t : threads_) {
        clockid_t clock;
        timespec ts{};
        if (pthread_getcpuclockid(const_cast<std::thread&>(t).native_handle(), &clock) == 0 &&
            clock_gettime(clock, &ts) == 0) {
            sum += static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
        }
    }
    return sum;
}

void Receivers::stop() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
    }
}

void Receivers::run(int channel) {
    ChannelTally& tally = tally_[channel];
    uint32_t expected = expected_[channel];
    CanFrame frames[CAPACITY];
    while (!stop_.load(std::memory_order_relaxed)) {
        if (paused_.load(std::memory_order_relaxed)) {
            sleepMs(1);
            continue;
        }
        const uint32_t n = VCI_Receive(DEVICE_TYPE, DEVICE_INDEX, channel, frames, CAPACITY, waitTime_);
        const auto now = static_cast<uint32_t>(firehoseNowUs());
        tally.calls.fetch_add(1, std::memory_order_relaxed);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t seq = le32(frames[i].data);
            // With 5 expected, an 8 adds 3 to lost and makes 9 the next; a late 6 then counts as
            // reordered and leaves lost at 3.
            if (seq < expected) {
                ++tally.reordered;
                continue;
            }
            tally.lost += seq - expected;
            expected = seq + 1;
            tally.latency.add(now - le32(frames[i].data + 4));
        }
        tally.delivered.fetch_add(n, std::memory_order_relaxed);
    }
}

}  // namespace firehose_bench
