// Turns the measurements of one bench run into table rows beside their
// references.
#pragma once

#include <vector>

#include "measure.h"
#include "phases.h"

namespace firehose_bench {

struct Results {
    double floor = 0;            // a thread sleeping 1 ms at a time
    double idle = 0;             // an open device, nothing else running
    TrafficResult line, usb, beyond, polled, stalled;
    TransmitResult tx15, tx1;
    double ringNs = 0;
    std::vector<double> opensMs;
};

std::vector<Row> tabulate(const Results& r);

}  // namespace firehose_bench
