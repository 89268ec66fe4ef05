// Application threads that drain one channel each with VCI_Receive and check
// the firehose's sequence numbers and hand-over moments.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "measure.h"

namespace firehose_bench {

constexpr uint32_t DEVICE_TYPE = 4;
constexpr uint32_t DEVICE_INDEX = 0;

// What one receiving thread saw.
struct ChannelTally {
    std::atomic<uint64_t> delivered{0};  // read by the main thread while draining
    uint64_t lost = 0;                   // sequence numbers skipped
    uint64_t reordered = 0;              // sequence numbers below the next expected
    std::atomic<uint64_t> calls{0};      // VCI_Receive calls, read while running
    Histogram latency;                   // hand-over to VCI_Receive's return
};

class Receivers {
public:
    // waitTime as passed to VCI_Receive: above 0 a waiting application,
    // 0 a polling one. firstSeq: the next sequence number of each channel.
    Receivers(int32_t waitTime, const uint32_t firstSeq[2]);
    ~Receivers();

    // While paused the threads call nothing and sleep 1 ms at a time.
    void pause(bool paused) { paused_.store(paused, std::memory_order_relaxed); }
    uint64_t calls() const {
        return tally_[0].calls.load(std::memory_order_relaxed) + tally_[1].calls.load(std::memory_order_relaxed);
    }
    uint64_t delivered(int channel) const {
        return tally_[channel].delivered.load(std::memory_order_relaxed);
    }
    // CPU time of the two receiving threads together, in nanoseconds.
    uint64_t cpuNs() const;
    // Stops and joins both threads; the tallies stay readable.
    void stop();
    const ChannelTally& tally(int channel) const { return tally_[channel]; }

private:
    void run(int channel);

    int32_t waitTime_;
    uint32_t expected_[2];
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    ChannelTally tally_[2];
    std::thread threads_[2];
};

}  // namespace firehose_bench
