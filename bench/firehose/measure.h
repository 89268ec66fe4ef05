// Clocks, the latency histogram and the result table of the firehose bench.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace firehose_bench {

// CPU time of the whole process, all threads, in nanoseconds.
uint64_t processCpuNs();
// Monotonic wall clock in nanoseconds.
uint64_t wallNs();
void sleepMs(uint32_t ms);

// Latencies in microseconds: 1 us buckets up to 100 ms, one overflow
// bucket, and the exact maximum.
class Histogram {
public:
    Histogram();
    void add(uint32_t us);
    void merge(const Histogram& other);
    uint64_t count() const { return count_; }
    uint32_t max() const { return max_; }
    // Smallest latency that at least fraction of the samples do not exceed.
    uint32_t percentile(double fraction) const;

private:
    static constexpr uint32_t BUCKETS = 100000;
    std::vector<uint64_t> buckets_;
    uint64_t count_ = 0;
    uint32_t max_ = 0;
};

// One line of the printed table: a figure beside its reference.
struct Row {
    std::string measure;
    std::string measured;
    std::string reference;
    double ratio;  // measured / reference; negative when there is none
    std::string goal;
    bool met;
};

// Prints the rows as a Markdown table.
void printTable(const std::vector<Row>& rows);

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace firehose_bench
