#include "background_thread.h"

#include <pthread.h>

#include <atomic>

#include "adapter_firmware.h"
#include "bit_timing.h"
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
pthread_t thread;
std::atomic<bool> stopRequested{false};

// Background thread only: the ECU runner this process may be.
struct EcuRunner {
    int lockFd = -1;           // held while this process runs the bus's ECUs
    BusRegion* bus = nullptr;  // the bus they run on
    EcuSchedule schedule{};
    uint64_t nextElectionNs = 0;
};

void stepDown(EcuRunner& runner) {
    releaseLock(runner.lockFd);
    runner.lockFd = -1;
    runner.bus = nullptr;
}

// One process per bus wins the ECU lock and sends their frames; the others
// try again now and then, so a runner that exits or dies is replaced.
void runEcus(EcuRunner& runner, uint64_t now) {
    const BusMembership m = busMembership();
    const bool wanted = m.ecusEnabled && m.openAdapters > 0 && m.bus != nullptr;
    if (runner.lockFd >= 0 && (!wanted || runner.bus != m.bus)) stepDown(runner);
    if (!wanted) return;
    if (runner.lockFd < 0) {
        if (now < runner.nextElectionNs) return;
        runner.nextElectionNs = now + ELECTION_PERIOD_NS;
        runner.lockFd = tryExclusiveLock(m.name, "-ecus");
        if (runner.lockFd < 0) return;
        runner.bus = m.bus;
        startEcus(runner.schedule, now);
    }
    ecuHeartbeat(*runner.bus, ECU_BIT_RATE, now);
    BusFrame due[MAX_DUE];
    const uint32_t n = dueEcuFrames(runner.schedule, now, due, MAX_DUE);
    if (n == 0) return;
    // The ECUs share the bus time with everyone else at their rate.
    const uint64_t start = reserveBusTime(*runner.bus, ECU_BIT_RATE, n, now);
    const uint64_t frameNs = frameTimeNs(ECU_BIT_RATE);
    for (uint32_t k = 0; k < n; ++k) due[k].timeNs = start + k * frameNs;
    publishFrames(*runner.bus, due, n, now);
}

void* threadMain(void*) {
    EcuRunner runner;
    while (!stopRequested.load(std::memory_order_relaxed)) {
        const uint64_t now = nowNs();
        firmwareTick(now);
        runEcus(runner, now);
        sleepNs(TICK_NS);
    }
    stepDown(runner);
    return nullptr;
}

// The thread must not outlive the library's code.
struct Stopper {
    ~Stopper() {
        pthread_mutex_lock(&starting);
        if (started) {
            stopRequested.store(true, std::memory_order_relaxed);
            pthread_join(thread, nullptr);
            started = false;
        }
        pthread_mutex_unlock(&starting);
    }
} stopper;
}  // namespace

void startBackgroundThread() {
    pthread_mutex_lock(&starting);
    if (!started) started = pthread_create(&thread, nullptr, threadMain, nullptr) == 0;
    pthread_mutex_unlock(&starting);
}

}  // namespace sim
}  // namespace dualcan
