// Unloading the shared library while a device is open and its worker is
// reading: the library's static destructor must stop and join the worker
// before its code goes away. The fake host library is linked in, so it is
// the libch375.so the library finds.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "dualcan.h"
#include "fake_host.h"
#include "support/uplink_records.h"

namespace {

using testing_support::uplinkBytes;
using testing_support::uplinkRecord;

template <typename Fn>
Fn* symbol(void* library, const char* name) {
    return reinterpret_cast<Fn*>(dlsym(library, name));
}

TEST(Unload, DlcloseWithAnOpenDeviceStopsItsWorkerAndAllowsReloading) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fakeReset();  // the fake answers the first identification request only
        void* library = dlopen(DUALCAN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto* openDevice = symbol<decltype(VCI_OpenDevice)>(library, "VCI_OpenDevice");
        auto* receiveNum = symbol<decltype(VCI_GetReceiveNum)>(library, "VCI_GetReceiveNum");
        ASSERT_NE(openDevice, nullptr);
        ASSERT_NE(receiveNum, nullptr);

        ASSERT_EQ(openDevice(4, 0, 0), 1u);
        const auto bytes = uplinkBytes({uplinkRecord(0x321, 1, {9, 0, 0, 0, 0, 0, 0, 0}, 1, 0)});
        fakeQueueUplink(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
        ASSERT_TRUE(fakeWaitDrained(0, 5000));
        EXPECT_EQ(receiveNum(4, 0, 0), 1u);

        ASSERT_EQ(dlclose(library), 0) << dlerror();
        EXPECT_EQ(dlopen(DUALCAN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "library still loaded";
        const uint64_t reads = fakeReadCount(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(fakeReadCount(0), reads) << "a worker still reads after the unload";
    }
}

TEST(Unload, DlcloseWakesAndJoinsTheSleepingWorkerOfAClosedDevice) {
    void* library = dlopen(DUALCAN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* openDevice = symbol<decltype(VCI_OpenDevice)>(library, "VCI_OpenDevice");
    auto* closeDevice = symbol<decltype(VCI_CloseDevice)>(library, "VCI_CloseDevice");
    ASSERT_NE(openDevice, nullptr);
    ASSERT_NE(closeDevice, nullptr);
    ASSERT_EQ(openDevice(4, 0, 0), 1u);
    ASSERT_EQ(closeDevice(4, 0), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t reads = fakeReadCount(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fakeReadCount(0), reads) << "the closed device's worker still polls";

    auto unloaded = std::async(std::launch::async, [library] { return dlclose(library); });
    if (unloaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "dlclose still waits for the sleeping worker after 5 s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    ASSERT_EQ(unloaded.get(), 0) << dlerror();
    EXPECT_EQ(dlopen(DUALCAN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "library still loaded";
}

}  // namespace
