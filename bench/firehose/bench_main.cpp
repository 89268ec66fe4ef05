// End-to-end speed, cost and latency of the receive and transmit paths,
// against the firehose host library; prints one table of figures beside
// their references.
//
//   dualcan_firehose_bench [--seconds N] [--idle-seconds N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dualcan.h"
#include "firehose_host.h"
#include "phases.h"
#include "receivers.h"

using namespace firehose_bench;

namespace {
// CAN at 1 Mbit/s, standard frames without data and stuffing: 47 bits each.
constexpr double LINE_RATE = 1e6 / 47.0;  // per channel
constexpr double USB_LIMIT = 76000.0;     // 16-byte records/s over full-speed bulk
constexpr double CORE_PERCENT_GOAL = 1.0;
constexpr double RING_REFERENCE_NS = 5.0;  // a few ns per lock-free ring operation
constexpr double OPEN_REFERENCE_MS = 170.0;  // 10 + 10 + 50 + 100 ms of protocol waits
constexpr double LATENCY_GOAL_MS = 2.0;
constexpr int32_t WAITING = 2000;  // VCI_Receive waits up to 100 ms
constexpr int32_t POLLING = 0;

struct Options {
    uint32_t seconds = 10;
    uint32_t idleSeconds = 5;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--seconds") == 0 && hasValue) {
            o.seconds = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--idle-seconds") == 0 && hasValue) {
            o.idleSeconds = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else {
            return false;
        }
    }
    return o.seconds >= 3 && o.idleSeconds >= 1;
}

std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown";
}

std::string thousands(double v) {
    std::string digits = format("%.0f", v);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
    return digits;
}

std::string percentOfCore(double cost) { return format("%.3f %% of a core", cost * 100.0); }

void throughputRows(std::vector<Row>& rows, const char* label, const TrafficResult& r, double reference) {
    const double sent = static_cast<double>(r.total(r.sent));
    const double delivered = static_cast<double>(r.total(r.delivered));
    const double rate = delivered / r.seconds;
    rows.push_back({format("%s: frames delivered", label),
                    format("%s/s (%s of %s sent)", thousands(rate).c_str(), thousands(delivered).c_str(),
                           thousands(sent).c_str()),
                    format("%s/s", thousands(reference).c_str()), rate / reference, "all sent delivered",
                    r.drained && delivered == sent});
    const uint64_t lost = r.total(r.lost) + r.total(r.dropped);
    rows.push_back({format("%s: lost / reordered", label),
                    format("%llu / %llu (host backlog peak %llu)", static_cast<unsigned long long>(lost),
                           static_cast<unsigned long long>(r.total(r.reordered)),
                           static_cast<unsigned long long>(r.maxBacklog)),
                    "0 / 0", -1, "none", lost == 0 && r.total(r.reordered) == 0});
}

void latencyRow(std::vector<Row>& rows, const char* label, const TrafficResult& r) {
    const double p99 = r.latency.percentile(0.99) / 1000.0;
    rows.push_back({format("Latency, %s: p50 / p99 / max", label),
                    format("%.3f / %.3f / %.3f ms (%s frames)", r.latency.percentile(0.50) / 1000.0, p99,
                           r.latency.max() / 1000.0, thousands(static_cast<double>(r.latency.count())).c_str()),
                    format("p99 %.0f ms", LATENCY_GOAL_MS), p99 / LATENCY_GOAL_MS, "p99 < 2 ms",
                    p99 < LATENCY_GOAL_MS});
}

void costRow(std::vector<Row>& rows, const char* label, const TrafficResult& r, double baseline) {
    const double above = r.cost - baseline;
    rows.push_back({format("CPU above idle receivers, %s", label), percentOfCore(above),
                    format("%.0f %% of a core", CORE_PERCENT_GOAL), above * 100.0 / CORE_PERCENT_GOAL,
                    "< 1 % of a core", above * 100.0 < CORE_PERCENT_GOAL});
}

void transmitRows(std::vector<Row>& rows, uint32_t batch, const TransmitResult& t, double idleCost) {
    const double rate = static_cast<double>(t.frames) / t.seconds;
    const double nsPerFrame = (t.cpuNs - idleCost * t.seconds * 1e9) / static_cast<double>(t.frames);
    const double budgetNs = 1e9 * CORE_PERCENT_GOAL / 100.0 / LINE_RATE;
    const bool honest = t.counted == t.frames && t.outOfOrder == 0;
    rows.push_back({format("VCI_Transmit, %u frame%s per call: frames/s", batch, batch == 1 ? "" : "s"),
                    format("%s/s (%s counted by the host library, %llu out of order)", thousands(rate).c_str(),
                           thousands(static_cast<double>(t.counted)).c_str(),
                           static_cast<unsigned long long>(t.outOfOrder)),
                    format("%s/s (line rate, one channel)", thousands(LINE_RATE).c_str()), rate / LINE_RATE,
                    ">= line rate, all counted", rate >= LINE_RATE && honest});
    rows.push_back({format("VCI_Transmit, %u frame%s per call: CPU per frame", batch, batch == 1 ? "" : "s"),
                    format("%.0f ns", nsPerFrame),
                    format("%.0f ns (1 %% of a core at line rate)", budgetNs), nsPerFrame / budgetNs, "", true});
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--seconds N>=3] [--idle-seconds N>=1]\n", argv[0]);
        return 2;
    }
    std::printf("Machine: %u cores, %s; traffic phases %u s, idle phases %u s\n\n",
                std::thread::hardware_concurrency(), cpuModel().c_str(), o.seconds, o.idleSeconds);
    std::fflush(stdout);

    std::vector<Row> rows;
    const double floor = sleeperFloor(o.idleSeconds);

    const std::vector<double> opens = openTimes(5);
    if (opens.empty() || !startChannels()) {
        std::fprintf(stderr, "the firehose adapter did not open\n");
        return 1;
    }
    const double idle = quietCost(o.idleSeconds, 0, false);
    const double quietWaiting = quietCost(o.idleSeconds, WAITING, true);
    const double quietPolling = quietCost(o.idleSeconds, POLLING, true);

    const TrafficResult line = traffic(LINE_RATE, o.seconds, WAITING, 0);
    const TrafficResult usb = traffic(USB_LIMIT / 2, o.seconds, WAITING, 0);
    const TrafficResult beyond = traffic(USB_LIMIT, o.seconds, WAITING, 0);
    const TrafficResult polled = traffic(LINE_RATE, o.seconds, POLLING, 0);
    const TrafficResult stalled = traffic(USB_LIMIT / 2, 3, WAITING, 1000);

    const TransmitResult tx15 = transmit(15, 0, 2.0);
    const TransmitResult tx1 = transmit(1, 1, 2.0);
    const double ringNs = ringNsPerOperation();
    VCI_CloseDevice(DEVICE_TYPE, DEVICE_INDEX);

    throughputRows(rows, "2 x 21,277/s (line rate)", line, 2 * LINE_RATE);
    throughputRows(rows, "76,000/s (USB limit)", usb, USB_LIMIT);
    throughputRows(rows, "152,000/s offered (2 x USB limit)", beyond, USB_LIMIT);
    throughputRows(rows, "2 x 21,277/s, polling application", polled, 2 * LINE_RATE);
    {
        const uint64_t sent = stalled.total(stalled.sent);
        const uint64_t dropped = stalled.total(stalled.dropped);
        const uint64_t delivered = stalled.total(stalled.delivered);
        const long long balance = static_cast<long long>(delivered + dropped) - static_cast<long long>(sent);
        rows.push_back({"Application stalls 1 s at 76,000/s: delivered + counted drops - sent",
                        format("%lld (%s delivered, %s dropped at the ring, %s sequence gaps)", balance,
                               thousands(static_cast<double>(delivered)).c_str(),
                               thousands(static_cast<double>(dropped)).c_str(),
                               thousands(static_cast<double>(stalled.total(stalled.lost))).c_str()),
                        "0", -1, "exactly 0, gaps = drops",
                        stalled.drained && balance == 0 && stalled.total(stalled.lost) == dropped &&
                            stalled.total(stalled.reordered) == 0});
    }

    rows.push_back({"CPU floor: one thread sleeping 1 ms at a time", format("%.0f us/s", floor * 1e6), "", -1, "",
                    true});
    rows.push_back({"CPU of an open idle device", format("%.0f us/s", idle * 1e6),
                    format("%.0f us/s (the floor)", floor * 1e6), idle / floor, "<= 1.5 x floor",
                    idle <= 1.5 * floor});
    rows.push_back({"CPU, two waiting receivers, no traffic", format("%.0f us/s", quietWaiting * 1e6),
                    "", -1, "", true});
    rows.push_back({"CPU, two polling receivers, no traffic", format("%.0f us/s", quietPolling * 1e6),
                    "", -1, "", true});
    costRow(rows, "2 x 21,277/s", line, quietWaiting);
    costRow(rows, "76,000/s", usb, quietWaiting);
    {
        const double perFrameNs = (usb.cost - quietWaiting) * 1e9 / (static_cast<double>(usb.total(usb.delivered)) /
                                                                      usb.seconds);
        const double budgetNs = 1e9 * CORE_PERCENT_GOAL / 100.0 / USB_LIMIT;
        rows.push_back({"CPU per received frame at 76,000/s (host library included)",
                        format("%.0f ns", perFrameNs), format("%.0f ns (1 %% of a core / 76,000)", budgetNs),
                        perFrameNs / budgetNs, "", true});
    }
    costRow(rows, "152,000/s offered", beyond, quietWaiting);
    costRow(rows, "2 x 21,277/s, polling", polled, quietPolling);
    rows.push_back({"Frame ring push or pop, one thread", format("%.1f ns", ringNs),
                    format("%.0f ns (a few ns)", RING_REFERENCE_NS), ringNs / RING_REFERENCE_NS, "", true});

    latencyRow(rows, "waiting receives, 2 x 21,277/s", line);
    latencyRow(rows, "waiting receives, 76,000/s", usb);
    latencyRow(rows, "polling application, 2 x 21,277/s", polled);

    transmitRows(rows, 15, tx15, idle);
    transmitRows(rows, 1, tx1, idle);

    const double openMedian = median(opens);
    const double openMax = *std::max_element(opens.begin(), opens.end());
    rows.push_back({"VCI_OpenDevice, adapter answers the first request: median / max of 5",
                    format("%.1f / %.1f ms (first %.1f ms)", openMedian, openMax, opens.front()),
                    format("%.0f ms", OPEN_REFERENCE_MS), openMedian / OPEN_REFERENCE_MS, "<= 1.1 x",
                    openMax <= 1.1 * OPEN_REFERENCE_MS});

    printTable(rows);
    return 0;
}
