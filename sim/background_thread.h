// The one thread the simulator adds to a process: it runs what firmware and
// the bus do on their own (status reports, channel heartbeats, the ECUs).
#pragma once

namespace dualcan {
namespace sim {

// Starts the thread once per process; later calls do nothing. It never
// outlives the library's code (see library_thread.h).
void startBackgroundThread();

}  // namespace sim
}  // namespace dualcan
