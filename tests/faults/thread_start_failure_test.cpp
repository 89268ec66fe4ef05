// A worker thread that cannot be started: the open fails at once, releases
// the adapter, and the next open starts the worker and works. Thread
// creation is made to fail by a pthread_create of this program's own, which
// the library's call binds to (and which forwards to the real one).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "dualcan.h"
#include "fake_host.h"

namespace {
std::atomic<int> failuresLeft{0};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (failuresLeft.load() > 0 && failuresLeft.fetch_sub(1) > 0) return EAGAIN;
    return real(thread, attr, start, arg);
}

namespace {

size_t count(const std::string& name) {
    size_t n = 0;
    for (const FakeCall& c : fakeCalls()) n += c.name == name;
    return n;
}

TEST(WorkerStart, FailedThreadStartFailsTheOpenAndTheNextOpenTriesAgain) {
    fakeReset();
    failuresLeft.store(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VCI_OpenDevice(4, 0, 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400))
        << "waited for a worker that never started";
    EXPECT_EQ(count("WriteData"), 0u) << "identified without a worker to hear the answer";
    EXPECT_EQ(count("CloseDevice"), 1u) << "the adapter was not released";

    fakeSetAnswer(0, 1, 0x03);
    EXPECT_EQ(VCI_OpenDevice(4, 0, 0), 1u);
    EXPECT_EQ(VCI_CloseDevice(4, 0), 1u);
}

}  // namespace
