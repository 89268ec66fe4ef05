/*
 * Reads the process and wall clocks, collects latencies in buckets and prints the result rows.
 * Samples enter a histogram one by one, histograms are joined by merging, and a percentile is
 * found by walking the buckets upwards. A histogram has no lock, so it must not be read or merged
 * while another thread fills it.
 */
#include "measure.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>

namespace firehose_bench {

namespace {
uint64_t read(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}
}  // namespace

uint64_t processCpuNs() { return read(CLOCK_PROCESS_CPUTIME_ID); }
uint64_t wallNs() { return read(CLOCK_MONOTONIC); }

void sleepMs(uint32_t ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep leaves the remaining time in t, so a signal does not shorten the sleep.
    while (nanosleep(&t, &t) != 0) {
    }
}

Histogram::Histogram() : buckets_(BUCKETS + 1, 0) {}

void Histogram::add(uint32_t us) {
    // 99999 us still has its own bucket; 100000 and above share the last one.
    ++buckets_[us < BUCKETS ? us : BUCKETS];
    ++count_;
    if (us > max_) max_ = us;
}

void Histogram::merge(const Histogram& other) {
    for (uint32_t i = 0; i <= BUCKETS; ++i) buckets_[i] += other.buckets_[i];
    count_ += other.count_;
    if (other.max_ > max_) max_ = other.max_;
}

uint32_t Histogram::percentile(double fraction) const {
    if (count_ == 0) return 0;
    // Rounded to the nearest rank: half of 5 samples gives 3, the third smallest.
    const auto wanted = static_cast<uint64_t>(fraction * static_cast<double>(count_) + 0.5);
    uint64_t seen = 0;
    for (uint32_t i = 0; i < BUCKETS; ++i) {
        seen += buckets_[i];
        // Without seen > 0, a fraction of 0 would report bucket 0 even when it is empty.
        if (seen >= wanted && seen > 0) return i;
    }
    return max_;  // in the overflow bucket
}

std::string format(const char* pattern, ...) {
    char text[256];
    va_list args;
    va_start(args, pattern);
    vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

void printTable(const std::vector<Row>& rows) {
    std::printf("| Measure | Measured | Reference | Ratio | Goal | Met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        const std::string ratio = r.ratio < 0 ? "-" : format("%.3f", r.ratio);
        const char* met = r.goal.empty() ? "" : (r.met ? "yes" : "**no**");
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.measure.c_str(), r.measured.c_str(),
                    r.reference.c_str(), ratio.c_str(), r.goal.c_str(), met);
    }
}

}  // namespace firehose_bench
