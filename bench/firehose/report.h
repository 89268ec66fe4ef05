// Turns the measurements of one bench run into table rows beside their
// references.
#pragma once

#include <vector>

#include "measure.h"
#include "phases.h"

namespace firehose_bench {

struct Results {
    double floor = 0;            // a thread sleeping 1 ms at a time
    double waitingFloor = 0;     // two threads sleeping 6 ms at a time
    double idle = 0;             // an open device, nothing else running
    WaitingCost idleWaiting;     // the same with two threads waiting in VCI_Receive
    double closed = 0;           // after the device was closed
    TrafficResult line, usb, beyond, polled, stalled;
    TrafficResult single;        // one record at a time, stamped with its due moment
    TransmitResult tx15, tx1;
    double ringNs = 0;
    std::vector<double> opensMs;
};

std::vector<Row> tabulate(const Results& r);

}  // namespace firehose_bench
