/*
 * Copies a pair's live counters into plain numbers and turns those into one line of text. The
 * formatter sees only the copy, so a figure can't change while the line is being built.
 */
#include "bridge/bridge_statistics.h"

namespace cli {

namespace {
// A relaxed load gives a whole value but no common instant: while the threads run, two figures may
// be some frames apart.
uint64_t get(const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); }

std::string count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

PairFigures figuresOf(const PairCounters& c) {
    // Filled by position, so the order must follow the fields of PairFigures; all are uint64_t,
    // and a swapped pair would compile and mislabel the figures.
    return {get(c.toInterface), get(c.errorFrames),    get(c.interfaceDown), get(c.toAdapter),
            get(c.transmitFailed), get(c.queueFull), get(c.socketFull),    get(c.skipped)};
}

std::string formatPairStatistics(const std::string& adapterInterface, const std::string& socketInterface,
                                 const PairFigures& f) {
    std::string s = adapterInterface + "=" + socketInterface + ": ";
    s += adapterInterface + "->" + socketInterface + " " + count(f.toInterface, "frame", "frames") + ", " +
         count(f.errorFrames, "error frame", "error frames") + ", " + std::to_string(f.interfaceDown) +
         " lost (interface down); ";
    s += socketInterface + "->" + adapterInterface + " " + count(f.toAdapter, "frame", "frames") + ", " +
         count(f.transmitFailed, "transmit failure", "transmit failures") + ", " + std::to_string(f.queueFull) +
         " dropped (queue full), " + std::to_string(f.socketFull) + " dropped (socket buffer full)";
    if (f.skipped != 0) s += ", " + std::to_string(f.skipped) + " skipped (not classic CAN)";
    return s;
}

}  // namespace cli
