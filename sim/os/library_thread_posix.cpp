#include "library_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace dualcan {
namespace sim {

namespace {
pthread_t thread;
bool started = false;  // set once by startLibraryThread, which background_thread.cpp serialises
pid_t startedIn = 0;   // a child forked since has no such thread to stop
std::atomic<bool> stopRequested{false};

void* run(void* loop) {
    reinterpret_cast<void (*)()>(loop)();
    return nullptr;
}

struct Stopper {
    ~Stopper() {
        if (!started || startedIn != getpid()) return;
        stopRequested.store(true, std::memory_order_relaxed);
        pthread_join(thread, nullptr);
        started = false;
    }
} stopper;
}  // namespace

bool startLibraryThread(void (*loop)()) {
    started = pthread_create(&thread, nullptr, run, reinterpret_cast<void*>(loop)) == 0;
    startedIn = getpid();
    return started;
}

bool stopping() { return stopRequested.load(std::memory_order_relaxed); }

}  // namespace sim
}  // namespace dualcan
