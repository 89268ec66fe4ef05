/*
 * Each helper takes the results of one phase, derives rates, differences or percentiles, and
 * appends rows holding the figure, its reference, their ratio, the goal and whether it was met.
 * tabulate() calls the helpers in the order the table is to show. CPU figures arrive as CPU
 * seconds per wall second, so the helpers scale them to percent, microseconds per second or
 * nanoseconds per frame. The idle cost serves twice: as a reference in the CPU rows and as the
 * share taken off the transmit figures.
 */
#include "report.h"

#include <algorithm>
#include <string>

namespace firehose_bench {

namespace {
// CAN at 1 Mbit/s, standard frames without data and stuffing: 47 bits each.
constexpr double LINE_RATE = 1e6 / 47.0;  // per channel
constexpr double USB_LIMIT = 76000.0;     // 16-byte records/s over full-speed bulk
constexpr double CORE_PERCENT_GOAL = 1.0;
constexpr double RING_REFERENCE_NS = 5.0;    // a few ns per lock-free ring operation
constexpr double OPEN_REFERENCE_MS = 170.0;  // 10 + 10 + 50 + 100 ms of protocol waits
constexpr double LATENCY_GOAL_MS = 2.0;
constexpr double SINGLE_LATENCY_GOAL_MS = 1.25;  // the worker's 1 ms idle poll and little else
constexpr double WAITING_COST_GOAL = 1.5;        // x the idle open device

// Puts a comma before every third digit from the right, working leftwards so that positions still
// to come don't shift: 1234567 gets one at 4, then at 1, and becomes 1,234,567. A minus sign would
// count as a digit, so v must not be negative.
std::string thousands(double v) {
    std::string digits = format("%.0f", v);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
    return digits;
}

std::string count(uint64_t v) { return thousands(static_cast<double>(v)); }


// Passing depends on the frames, not on the rate: everything sent must have been delivered and the
// stream drained. The rate only feeds the ratio, so 152,000/s delivered in full against the
// 76,000/s reference shows 2.
void throughput(std::vector<Row>& rows, const char* label, const TrafficResult& r, double reference) {
    const uint64_t sent = r.total(r.sent);
    const uint64_t delivered = r.total(r.delivered);
    const double rate = static_cast<double>(delivered) / r.seconds;
    rows.push_back({format("%s: frames delivered", label),
                    format("%s/s (%s of %s sent)", thousands(rate).c_str(), count(delivered).c_str(),
                           count(sent).c_str()),
                    format("%s/s", thousands(reference).c_str()), rate / reference, "all sent delivered",
                    r.drained && delivered == sent});
    // Ring drops are added to sequence gaps, and only a sum of zero passes. The -1 below goes with
    // a reference of zero, by which nothing can be divided.
    const uint64_t lost = r.total(r.lost) + r.total(r.dropped);
    rows.push_back({format("%s: lost / reordered", label),
                    format("%s / %s (host backlog peak %s records)", count(lost).c_str(),
                           count(r.total(r.reordered)).c_str(), count(r.maxBacklog).c_str()),
                    "0 / 0", -1, "none", lost == 0 && r.total(r.reordered) == 0});
}

// Checks the accounting when drops are expected. With 1,000 sent, 900 delivered and 100 dropped
// the balance is 0, and the receivers must also have seen exactly 100 sequence gaps: a drop that
// left no gap, or a gap without a counted drop, fails the row.
void stall(std::vector<Row>& rows, const TrafficResult& r) {
    const uint64_t sent = r.total(r.sent);
    const uint64_t dropped = r.total(r.dropped);
    const uint64_t delivered = r.total(r.delivered);
    // Signed, so that missing frames show as a negative balance instead of wrapping round.
    const long long balance = static_cast<long long>(delivered + dropped) - static_cast<long long>(sent);
    rows.push_back({"Application stalls 1 s at 76,000/s: delivered + counted drops - sent",
                    format("%lld (%s delivered, %s dropped at the ring, %s sequence gaps)", balance,
                           count(delivered).c_str(), count(dropped).c_str(), count(r.total(r.lost)).c_str()),
                    "0", -1, "exactly 0, gaps = drops",
                    r.drained && balance == 0 && r.total(r.lost) == dropped && r.total(r.reordered) == 0});
}

// The 1 % goal holds up to the USB limit; beyond it the figure is for headroom.
void cost(std::vector<Row>& rows, const char* label, const TrafficResult& r, bool goal = true) {
    // The quiet windows have the same threads receiving, so the difference is what the frames
    // themselves cost. A cost of 0.010 against 0.004 quiet gives 0.6 % of a core.
    const double above = r.cost - r.quietCost;
    // Both iterators are dereferenced below, so windowCosts must hold at least one window.
    const auto range = std::minmax_element(r.windowCosts.begin(), r.windowCosts.end());
    rows.push_back({format("CPU above the same receivers without traffic, %s", label),
                    format("%.3f %% of a core (%.1f -> %.1f ms/s; windows %.3f to %.3f %%; "
                           "VCI_Receive returns %.0f -> %.0f /s a thread)",
                           above * 100, r.quietCost * 1e3, r.cost * 1e3, *range.first * 100, *range.second * 100,
                           r.quietCalls, r.busyCalls),
                    format("%.0f %% of a core", CORE_PERCENT_GOAL), above * 100 / CORE_PERCENT_GOAL,
                    goal ? "< 1 % of a core" : "", above * 100 < CORE_PERCENT_GOAL});
}

// Goes from the bare cost of waking threads, through the open idle device and waiting receivers,
// to the streaming runs, so that most rows have an earlier one to be compared with. The floor, the
// idle cost and the waiting floor are divisors and must not be zero.
void costs(std::vector<Row>& rows, const Results& r) {
    rows.push_back({"CPU floor: one thread sleeping 1 ms at a time", format("%.0f us/s", r.floor * 1e6), "", -1,
                    "", true});
    rows.push_back({"CPU of an open idle device", format("%.0f us/s", r.idle * 1e6),
                    format("%.0f us/s (the floor)", r.floor * 1e6), r.idle / r.floor, "<= 1.5 x floor",
                    r.idle <= 1.5 * r.floor});
    rows.push_back({"CPU of an open idle device, two threads waiting in VCI_Receive (5 ms limits)",
                    format("%.0f us/s (VCI_Receive returns %.0f /s a thread)", r.idleWaiting.cost * 1e6,
                           r.idleWaiting.calls),
                    format("%.0f us/s (the open idle device)", r.idle * 1e6), r.idleWaiting.cost / r.idle,
                    "<= 1.5 x", r.idleWaiting.cost <= WAITING_COST_GOAL * r.idle});
    // Only what the waiting threads add is compared with the floor of two sleeping threads; the
    // device's own idle cost is taken off first.
    const double waitingAbove = r.idleWaiting.cost - r.idle;
    rows.push_back({"CPU floor: two threads sleeping 6 ms at a time", format("%.0f us/s", r.waitingFloor * 1e6), "",
                    -1, "", true});
    rows.push_back({"CPU the two waiting threads add to the open idle device",
                    format("%.0f us/s", waitingAbove * 1e6),
                    format("%.0f us/s (two threads sleeping 6 ms at a time)", r.waitingFloor * 1e6),
                    waitingAbove / r.waitingFloor, "", true});
    rows.push_back({"CPU after VCI_CloseDevice", format("%.0f us/s", r.closed * 1e6),
                    format("%.0f us/s (the open idle device)", r.idle * 1e6), r.closed / r.idle, "", true});
    cost(rows, "2 x 21,277/s", r.line);
    cost(rows, "76,000/s", r.usb);
    // Frames actually delivered, not the nominal 76,000/s, so the cost per frame stays right if
    // the stream falls short.
    const double perSecond = static_cast<double>(r.usb.total(r.usb.delivered)) / r.usb.seconds;
    // CPU nanoseconds per second over frames per second: 0.0076 of a core at 76,000/s is 100 ns a
    // frame. The budget below is 10,000,000 ns over 76,000 frames, about 132 ns.
    const double perFrameNs = (r.usb.cost - r.usb.quietCost) * 1e9 / perSecond;
    const double budgetNs = 1e9 * CORE_PERCENT_GOAL / 100 / USB_LIMIT;
    const double receiversAbove = r.usb.receiversCost - r.usb.receiversQuietCost;
    // The process without its receiving threads, streaming minus quiet. Together with
    // receiversAbove it makes up the whole cost above quiet.
    const double restAbove = (r.usb.cost - r.usb.receiversCost) - (r.usb.quietCost - r.usb.receiversQuietCost);
    rows.push_back({"CPU above the same receivers without traffic, 76,000/s: the two receiving threads / the rest "
                    "(receive worker, host library)",
                    format("%.3f / %.3f %% of a core", receiversAbove * 100, restAbove * 100), "", -1, "", true});
    rows.push_back({"CPU per received frame at 76,000/s (host library included)", format("%.0f ns", perFrameNs),
                    format("%.0f ns (1 %% of a core / 76,000)", budgetNs), perFrameNs / budgetNs, "", true});
    cost(rows, "152,000/s offered", r.beyond, false);
    cost(rows, "2 x 21,277/s, polling application", r.polled);
    rows.push_back({"Frame ring push or pop, one thread", format("%.1f ns", r.ringNs),
                    format("%.0f ns (a few ns)", RING_REFERENCE_NS), r.ringNs / RING_REFERENCE_NS, "", true});
}

void latency(std::vector<Row>& rows, const char* label, const TrafficResult& r,
             double goalMs = LATENCY_GOAL_MS) {
    // The histogram holds microseconds; the table and the goals are in milliseconds.
    const double p99 = r.latency.percentile(0.99) / 1000.0;
    rows.push_back({format("Latency, %s: p50 / p99 / max", label),
                    format("%.3f / %.3f / %.3f ms (%s frames)", r.latency.percentile(0.50) / 1000.0, p99,
                           r.latency.max() / 1000.0, count(r.latency.count()).c_str()),
                    format("p99 %g ms", goalMs), p99 / goalMs, format("p99 < %g ms", goalMs), p99 < goalMs});
}

void transmit(std::vector<Row>& rows, uint32_t batch, const TransmitResult& t, double idleCost) {
    const char* plural = batch == 1 ? "" : "s";
    const double rate = static_cast<double>(t.frames) / t.seconds;
    // idleCost is CPU seconds per wall second, so over the window it amounts to idleCost * seconds
    // * 1e9 ns, which the open device would have used anyway. At 0.0005 and 2 s that takes off
    // 1,000,000 ns.
    const double nsPerFrame = (t.cpuNs - idleCost * t.seconds * 1e9) / static_cast<double>(t.frames);
    // One percent of a second is 10,000,000 ns; shared among 21,277 frames it leaves 470 ns each.
    const double budgetNs = 1e9 * CORE_PERCENT_GOAL / 100 / LINE_RATE;
    // A high rate counts only if the host library received as many frames as VCI_Transmit
    // reported, all in order.
    const bool honest = t.counted == t.frames && t.outOfOrder == 0;
    rows.push_back({format("VCI_Transmit, %u frame%s per call: frames/s", batch, plural),
                    format("%s/s (%s counted by the host library, %s out of order)", thousands(rate).c_str(),
                           count(t.counted).c_str(), count(t.outOfOrder).c_str()),
                    format("%s/s (line rate, one channel)", thousands(LINE_RATE).c_str()), rate / LINE_RATE,
                    ">= line rate, all counted", rate >= LINE_RATE && honest});
    rows.push_back({format("VCI_Transmit, %u frame%s per call: CPU per frame", batch, plural),
                    format("%.0f ns", nsPerFrame), format("%.0f ns (1 %% of a core at line rate)", budgetNs),
                    nsPerFrame / budgetNs, "", true});
}

// Takes its own copy because it sorts, and reads the first open before that, while the order is
// still that of the calls. ms must not be empty.
void open(std::vector<Row>& rows, std::vector<double> ms) {
    const double first = ms.front();
    std::sort(ms.begin(), ms.end());
    // For an even count this is the upper of the two middle values: index 5 of 10.
    const double median = ms[ms.size() / 2];
    // The ratio uses the median but the goal tests the slowest open, which may take 187 ms at
    // most.
    rows.push_back({format("VCI_OpenDevice, adapter answers the first request: median / max of %zu", ms.size()),
                    format("%.1f / %.1f ms (first %.1f ms)", median, ms.back(), first),
                    format("%.0f ms", OPEN_REFERENCE_MS), median / OPEN_REFERENCE_MS, "<= 1.1 x",
                    ms.back() <= 1.1 * OPEN_REFERENCE_MS});
}
}  // namespace

std::vector<Row> tabulate(const Results& r) {
    std::vector<Row> rows;
    throughput(rows, "2 x 21,277/s (line rate)", r.line, 2 * LINE_RATE);
    throughput(rows, "76,000/s (USB limit)", r.usb, USB_LIMIT);
    throughput(rows, "152,000/s offered (2 x USB limit)", r.beyond, USB_LIMIT);
    throughput(rows, "2 x 21,277/s, polling application", r.polled, 2 * LINE_RATE);
    stall(rows, r.stalled);
    throughput(rows, "2 x 250/s, one record at a time", r.single, 2 * 250.0);
    costs(rows, r);
    latency(rows, "waiting receives, 2 x 21,277/s", r.line);
    latency(rows, "waiting receives, 76,000/s", r.usb);
    latency(rows, "polling application, 2 x 21,277/s", r.polled);
    latency(rows, "one record at a time (2 x 250/s), waiting receives, from the moment it fell due", r.single,
            SINGLE_LATENCY_GOAL_MS);
    // Both transmit runs are charged against the idle cost of the open device, measured in the
    // same bench run.
    transmit(rows, 15, r.tx15, r.idle);
    transmit(rows, 1, r.tx1, r.idle);
    open(rows, r.opensMs);
    return rows;
}

}  // namespace firehose_bench
