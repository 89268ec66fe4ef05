#include "background_thread.h"

#include <pthread.h>

#include "adapter_firmware.h"
#include "bit_timing.h"
#include "library_thread.h"
#include "process_locks.h"
#include "sim_clock.h"
#include "sim_process.h"
#include "simulated_ecus.h"

namespace dualcan {
namespace sim {

namespace {
constexpr uint64_t TICK_NS = 2 * NS_PER_MS;
constexpr uint64_t ELECTION_PERIOD_NS = 100 * NS_PER_MS;
constexpr uint32_t MAX_DUE = 8;

pthread_mutex_t starting = PTHREAD_MUTEX_INITIALIZER;
bool started = false;  // under starting

// Background thread only: the ECU runner this process may be.
struct EcuRunner {
    ProcessLock lock = NO_LOCK;  // held while this process runs the bus's ECUs
    BusRegion* bus = nullptr;    // the bus they run on
    EcuSchedule schedule{};
    uint64_t nextElectionNs = 0;
};

void stepDown(EcuRunner& runner) {
    releaseLock(runner.lock);
    runner.lock = NO_LOCK;
    runner.bus = nullptr;
}

// One process per bus wins the ECU lock and sends their frames; the others
// try again now and then, so a runner that exits or dies is replaced.
void runEcus(EcuRunner& runner, uint64_t now) {
    const BusMembership m = busMembership();
    const bool wanted = m.ecusEnabled && m.openAdapters > 0 && m.bus != nullptr;
    if (runner.lock != NO_LOCK && (!wanted || runner.bus != m.bus)) stepDown(runner);
    if (!wanted) return;
    if (runner.lock == NO_LOCK) {
        if (now < runner.nextElectionNs) return;
        runner.nextElectionNs = now + ELECTION_PERIOD_NS;
        runner.lock = tryExclusiveLock(m.name, "-ecus");
        if (runner.lock == NO_LOCK) return;
        runner.bus = m.bus;
        startEcus(runner.schedule, now);
    }
    ecuHeartbeat(*runner.bus, ECU_BIT_RATE, now);
    BusFrame due[MAX_DUE];
    const uint32_t n = dueEcuFrames(runner.schedule, now, due, MAX_DUE);
    if (n == 0) return;
    // The ECUs share the bus time with everyone else at their rate.
    bool acknowledged = true;
    scheduleFrames(*runner.bus, due, n, ECU_BIT_RATE, now, acknowledged);
}

void threadMain() {
    EcuRunner runner;
    while (!stopping()) {
        const uint64_t now = nowNs();
        firmwareTick(now);
        runEcus(runner, now);
        sleepNs(TICK_NS);
    }
    stepDown(runner);
}
}  // namespace

void startBackgroundThread() {
    pthread_mutex_lock(&starting);
    if (!started) started = startLibraryThread(threadMain);
    pthread_mutex_unlock(&starting);
}

}  // namespace sim
}  // namespace dualcan
