// The measurements of the firehose bench, each driving the exported
// functions as an application does.
#pragma once

#include <cstdint>
#include <vector>

#include "measure.h"

namespace firehose_bench {

// Process CPU seconds per wall second while threads of our own sleep ms at
// a time (and the caller sleeps): the floor of a thread waking that often.
double sleeperFloor(uint32_t seconds, uint32_t threads = 1, uint32_t ms = 1);

// Process CPU seconds per wall second while the caller sleeps.
double idleCost(uint32_t seconds);

// Process CPU seconds per wall second while one thread per channel calls
// VCI_Receive with waitTime again and again on a device without traffic,
// and the calls per second each thread made.
struct WaitingCost {
    double cost = 0;
    double calls = 0;
};
WaitingCost idleWithReceivers(uint32_t seconds, int32_t waitTime);

struct TrafficResult {
    double seconds = 0;          // streaming windows together
    double cost = 0;             // process CPU seconds per wall second while streaming
    double quietCost = 0;        // the same between the streaming windows
    double receiversCost = 0;    // the receiving threads' share of cost
    double receiversQuietCost = 0;  // and of quietCost
    std::vector<double> windowCosts;  // cost above quiet, each streaming window
    uint64_t sent[2] = {};       // handed over by the host library
    uint64_t delivered[2] = {};  // returned by VCI_Receive
    uint64_t lost[2] = {};       // sequence numbers skipped
    uint64_t reordered[2] = {};
    uint64_t dropped[2] = {};    // counted at the full ring
    uint64_t maxBacklog = 0;
    double quietCalls = 0, busyCalls = 0;  // VCI_Receive returns per second and thread
    bool drained = false;        // every sent frame accounted for after the stop
    Histogram latency;

    uint64_t total(const uint64_t (&v)[2]) const { return v[0] + v[1]; }
};

// Streams perChannel records/s on both channels for seconds, in 2 s windows
// after quiet ones of 1 s, drained by one thread per channel; with stallMs > 0
// one window, in whose middle the threads stop receiving that long.
TrafficResult traffic(double perChannel, uint32_t seconds, int32_t waitTime, uint32_t stallMs);

struct TransmitResult {
    uint64_t frames = 0;    // returned by VCI_Transmit
    uint64_t counted = 0;   // frames the host library received
    uint64_t outOfOrder = 0;
    double seconds = 0;
    double cpuNs = 0;       // process CPU in the window
};

// VCI_Transmit of batch frames per call on channel for seconds.
TransmitResult transmit(uint32_t batch, uint32_t channel, double seconds);

// Wall milliseconds of each of count opens (closing between them; left open).
std::vector<double> openTimes(uint32_t count);

// Starts both channels at 1 Mbit/s with every frame accepted.
bool startChannels();

// Nanoseconds per push or pop of the frame ring, one thread.
double ringNsPerOperation();

}  // namespace firehose_bench
