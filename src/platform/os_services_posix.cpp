#include "platform/os_services.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>

namespace dualcan {

namespace {
struct Start {
    ThreadEntry entry;
    void* argument;
};

void* runThread(void* raw) {
    Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    start.entry(start.argument);
    return nullptr;
}
}  // namespace

ThreadHandle startThread(ThreadEntry entry, void* argument) {
    pthread_t thread;
    auto* start = new Start{entry, argument};
    if (pthread_create(&thread, nullptr, runThread, start) != 0) {
        delete start;
        return 0;
    }
    return static_cast<ThreadHandle>(thread);
}

void joinThread(ThreadHandle thread) {
    if (thread != 0) pthread_join(static_cast<pthread_t>(thread), nullptr);
}

// Marks the shared object that holds this code as never to be unloaded; a
// no-op where the code is part of the program itself.
void keepLibraryLoaded() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&keepLibraryLoaded), &info) == 0 || info.dli_fname == nullptr) return;
    if (void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(self);
}

// The other threads go on running while exit runs the destructors.
bool threadsEndedByExit() { return false; }

void sleepMs(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

uint32_t tickMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                        static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

}  // namespace dualcan
