// End-to-end speed, cost and latency of the receive and transmit paths,
// against the firehose host library; prints one table of figures beside
// their references.
//
//   dualcan_firehose_bench [--seconds N] [--idle-seconds N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "dualcan.h"
#include "firehose_host.h"
#include "phases.h"
#include "receivers.h"
#include "report.h"

using namespace firehose_bench;

namespace {
constexpr double LINE_RATE = 1e6 / 47.0;  // per channel
constexpr double USB_LIMIT = 76000.0;     // both channels together
constexpr int32_t WAITING = 2000;         // VCI_Receive waits up to 100 ms
constexpr int32_t POLLING = 0;
constexpr int32_t SHORT_WAIT = 100;       // VCI_Receive waits up to 5 ms
constexpr double ONE_AT_A_TIME = 250.0;   // per channel: about one record every other read
constexpr uint32_t OPENS = 5;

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

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

// The whole run: idle costs before the device opens, then with it open,
// then traffic, then the transmit path.
bool measure(const Options& o, Results& r) {
    r.floor = sleeperFloor(o.idleSeconds);
    r.waitingFloor = sleeperFloor(o.idleSeconds, 2, SHORT_WAIT / 20 + 1);
    r.opensMs = openTimes(OPENS);
    if (r.opensMs.empty() || !startChannels()) return false;
    r.idle = idleCost(o.idleSeconds);
    r.idleWaiting = idleWithReceivers(o.idleSeconds, SHORT_WAIT);
    r.line = traffic(LINE_RATE, o.seconds, WAITING, 0);
    r.usb = traffic(USB_LIMIT / 2, o.seconds, WAITING, 0);
    r.beyond = traffic(USB_LIMIT, o.seconds, WAITING, 0);
    r.polled = traffic(LINE_RATE, o.seconds, POLLING, 0);
    r.stalled = traffic(USB_LIMIT / 2, 3, WAITING, 1000);
    firehoseStampDueMoment(1);
    r.single = traffic(ONE_AT_A_TIME, o.seconds, WAITING, 0);
    firehoseStampDueMoment(0);
    r.tx15 = transmit(15, 0, 2.0);
    r.tx1 = transmit(1, 1, 2.0);
    r.ringNs = ringNsPerOperation();
    VCI_CloseDevice(DEVICE_TYPE, DEVICE_INDEX);
    r.closed = idleCost(o.idleSeconds);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--seconds N>=3] [--idle-seconds N>=1]\n", argv[0]);
        return 2;
    }
    std::printf("Machine: %u cores, %s; load average %s\n", std::thread::hardware_concurrency(),
                cpuModel().c_str(), loadAverage().c_str());
    std::printf("Traffic phases %u s, idle phases %u s\n\n", o.seconds, o.idleSeconds);
    std::fflush(stdout);
    Results r;
    if (!measure(o, r)) {
        std::fprintf(stderr, "the firehose adapter did not open\n");
        return 1;
    }
    printTable(tabulate(r));
    std::printf("\nLoad average at the end: %s\n", loadAverage().c_str());
    return 0;
}
