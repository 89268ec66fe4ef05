// What a bridge moved and lost, one set of counters per pair, kept across
// reconnections; shown on SIGUSR1 and at exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace cli {

// Each counter is written by one thread of the pair and read by anyone.
struct PairCounters {
    std::atomic<uint64_t> toInterface{0};     // adapter frames written into the interface
    std::atomic<uint64_t> errorFrames{0};     // error-state changes written into the interface
    std::atomic<uint64_t> interfaceDown{0};   // adapter frames not written: the interface was down
    std::atomic<uint64_t> toAdapter{0};       // interface frames the adapter transmitted
    std::atomic<uint64_t> transmitFailed{0};  // interface frames the adapter did not take
    std::atomic<uint64_t> queueFull{0};       // interface frames dropped: the adapter's queue was full
    std::atomic<uint64_t> socketFull{0};      // interface frames the kernel dropped: our socket buffer was full
    std::atomic<uint64_t> skipped{0};         // interface frames a classic CAN bus cannot carry
};

struct PairFigures {
    uint64_t toInterface, errorFrames, interfaceDown, toAdapter, transmitFailed, queueFull, socketFull, skipped;
};

PairFigures figuresOf(const PairCounters& c);

// "can0=vcan0: can0->vcan0 12 frames, 1 error frame, ...; vcan0->can0 ..."
std::string formatPairStatistics(const std::string& adapterInterface, const std::string& socketInterface,
                                 const PairFigures& f);

}  // namespace cli
