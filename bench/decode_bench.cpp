// Cost of the receive decode path against a plain memcpy of the same bytes,
// and of encoding a transmit batch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/device_table.h"
#include "link/downlink.h"
#include "link/host_loader.h"
#include "link/uplink.h"
#include "protocol/record_codec.h"
#include "protocol/wire_format.h"
#include "receive/receive_worker.h"

extern "C" void benchSetUplink(const uint8_t* bytes, uint32_t length);

namespace {

using namespace dualcan;

constexpr uint32_t INDEX = 0;
constexpr double LINE_RATE_RECORDS = 76000;  // records per second at USB full speed
constexpr int REPETITIONS = 9;

// 256 valid data records, alternating channels, standard and extended, with
// varying time fields: one full read.
struct Uplink {
    uint8_t bytes[DUALCAN_UPLINK_READ_SIZE];
    Uplink() {
        for (uint32_t r = 0; r < DUALCAN_UPLINK_MAX_RECORDS; ++r) {
            const uint32_t word = (r % 3 == 0) ? (DUALCAN_ID_EXTENDED | (0x1000000 + r)) : (0x100 + r % 0x600);
            uint8_t data[8];
            for (uint32_t i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(r + i);
            encodeRecord(bytes + r * DUALCAN_UPLINK_RECORD_SIZE, static_cast<uint8_t>(1 + r % 2), word,
                         static_cast<uint8_t>(r % 9), data, r * 97);
        }
    }
};
const Uplink uplink;

// Filters evaluated for every data frame: on API channel 0 a code/mask
// filter that passes all, on API channel 1 a standard-identifier range (its
// extended frames, a third of them, are stopped).
DeviceSlot& preparedSlot() {
    DeviceSlot& slot = *deviceSlot(INDEX);
    slot.usbIndex = INDEX;
    slot.linkUp.raise(slot.linkUp.beginSession());  // as an open does
    slot.identity[DUALCAN_MSG_IDENTITY_SCHEME] = DUALCAN_MSG_IDENTITY_SCHEME_OFFSET;
    slot.channels[0].filterMode = 1;
    slot.channels[0].mustBeOne = 0;
    slot.channels[0].mustBeZero = 0;
    slot.channels[1].rangeEnabled = true;
    slot.channels[1].range.extendedFormat = 0;
    slot.channels[1].range.firstId = 0;
    slot.channels[1].range.lastId = 0x7FF;
    return slot;
}

void drain(DeviceSlot& slot) {
    slot.channels[0].ring.clear();
    slot.channels[1].ring.clear();
}

void perRecord(benchmark::State& state) {
    state.counters["records/s"] =
        benchmark::Counter(DUALCAN_UPLINK_MAX_RECORDS, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DUALCAN_UPLINK_READ_SIZE);
}

void BM_Memcpy4096(benchmark::State& state) {
    static uint8_t out[DUALCAN_UPLINK_READ_SIZE];
    for (auto _ : state) {
        std::memcpy(out, uplink.bytes, DUALCAN_UPLINK_READ_SIZE);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DUALCAN_UPLINK_READ_SIZE);
}
BENCHMARK(BM_Memcpy4096)->Repetitions(REPETITIONS);

// Input and frames at fixed page offsets: where they fall relative to each
// other mod 4096 can otherwise stall loads behind unrelated stores (4K
// aliasing) and double the figure from one build to the next.
struct alignas(4096) Workspace {
    uint8_t bytes[DUALCAN_UPLINK_READ_SIZE];
    RingFrame frames[DUALCAN_UPLINK_MAX_RECORDS];
};
Workspace workspace;

// Decode of bytes already read, and dispatch.
void BM_DecodeDispatch(benchmark::State& state) {
    DeviceSlot& slot = preparedSlot();
    std::memcpy(workspace.bytes, uplink.bytes, DUALCAN_UPLINK_READ_SIZE);
    RingFrame* frames = workspace.frames;
    for (auto _ : state) {
        const uint32_t count = parseRecords(slot, workspace.bytes, DUALCAN_UPLINK_READ_SIZE, frames);
        for (uint32_t i = 0; i < count; ++i) dispatchFrames(slot, frames[i]);
        drain(slot);
    }
    // One more read, left in the rings, to show the frames got there.
    const uint32_t count = parseRecords(slot, workspace.bytes, DUALCAN_UPLINK_READ_SIZE, frames);
    for (uint32_t i = 0; i < count; ++i) dispatchFrames(slot, frames[i]);
    if (count != DUALCAN_UPLINK_MAX_RECORDS || slot.channels[0].ring.count() != 128 || slot.channels[1].ring.count() == 0 ||
        slot.channels[0].droppedFrames + slot.channels[1].droppedFrames != 0) {
        state.SkipWithError("frames did not reach the rings");
    }
    drain(slot);
    perRecord(state);
}
BENCHMARK(BM_DecodeDispatch)->Repetitions(REPETITIONS);

// The worker's whole cycle: the host library's read (a 4096-byte copy here),
// decode and dispatch, with the worker's own buffers.
void BM_PollOnce(benchmark::State& state) {
    DeviceSlot& slot = preparedSlot();
    benchSetUplink(uplink.bytes, DUALCAN_UPLINK_READ_SIZE);
    for (auto _ : state) {
        pollOnce(slot);
        drain(slot);
    }
    perRecord(state);
}
BENCHMARK(BM_PollOnce)->Repetitions(REPETITIONS);

void BM_SendFrames15(benchmark::State& state) {
    DeviceSlot& slot = preparedSlot();
    BatchEntry batch[DUALCAN_MAX_BATCH];
    for (uint32_t k = 0; k < DUALCAN_MAX_BATCH; ++k) {
        batch[k] = BatchEntry{0x100 + k, 8, static_cast<uint8_t>(1 + k % 2), {uint8_t(k), 1, 2, 3, 4, 5, 6, 7}};
    }
    for (auto _ : state) {
        // Kept below saturation, where every increment does its full work.
        slot.channels[0].loadCounter.store(0, std::memory_order_relaxed);
        slot.channels[1].loadCounter.store(0, std::memory_order_relaxed);
        if (sendFrames(slot, batch, DUALCAN_MAX_BATCH) != DUALCAN_LINK_OK) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_SendFrames15)->Repetitions(REPETITIONS);

// Console output, plus the nanoseconds of every repetition of each
// benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const double value = run.GetAdjustedRealTime() / nanosecondsPer(run.time_unit);
            // With --benchmark_report_aggregates_only only the aggregates arrive.
            if (run.run_type == Run::RT_Iteration) ns[run.run_name.function_name].push_back(value);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                ns[run.run_name.function_name] = {value};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> ns;

private:
    static double nanosecondsPer(benchmark::TimeUnit unit) { return benchmark::GetTimeUnitMultiplier(unit) / 1e9; }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Ratios from the medians of the repetitions (the machine may be shared).
void printSummary(const std::map<std::string, std::vector<double>>& ns) {
    const auto at = [&](const char* name) { return ns.count(name) ? median(ns.at(name)) : 0.0; };
    const double copy = at("BM_Memcpy4096");
    std::printf("\nMedians. One read: 4096 bytes, 256 records; memcpy of it %.1f ns.\n", copy);
    std::printf("%-18s %10s %10s %10s %18s\n", "", "ns/read", "ns/record", "x memcpy", "% core @76k rec/s");
    for (const char* name : {"BM_DecodeDispatch", "BM_PollOnce"}) {
        const double perRead = at(name);
        if (perRead == 0 || copy == 0) continue;
        const double perRecord = perRead / DUALCAN_UPLINK_MAX_RECORDS;
        std::printf("%-18s %10.1f %10.2f %10.1f %17.4f%%\n", name, perRead, perRecord, perRead / copy,
                    perRecord * LINE_RATE_RECORDS / 1e9 * 100);
    }
    std::printf("targets: at most 4x memcpy, under 0.1%% of a core\n");
    if (at("BM_SendFrames15") != 0) std::printf("BM_SendFrames15    %10.1f ns per batch of 15 frames\n", at("BM_SendFrames15"));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (loadHostLibrary() == nullptr) {
        std::fprintf(stderr, "decode_bench: libch375.so (the no-op host library) not found\n");
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter.ns);
    benchmark::Shutdown();
    return 0;
}
