// Unloading the shared library after it has opened a device. The host
// library keeps our device-event routine and may call it at any time, so
// once a device was opened the library stays mapped through dlclose: a
// device event after the unload must find our code, and loading the library
// again gives the same instance, which works on. The fake host library is
// linked in, so it is the libch375.so the library finds.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

struct Functions {
    decltype(VCI_OpenDevice)* open;
    decltype(VCI_CloseDevice)* close;
    decltype(VCI_GetReceiveNum)* receiveNum;
};

Functions load(void*& library) {
    library = dlopen(DUALCAN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    if (library == nullptr) return {};
    return {symbol<decltype(VCI_OpenDevice)>(library, "VCI_OpenDevice"),
            symbol<decltype(VCI_CloseDevice)>(library, "VCI_CloseDevice"),
            symbol<decltype(VCI_GetReceiveNum)>(library, "VCI_GetReceiveNum")};
}

// One frame through the worker of slot 4 into its ring.
void receiveOne(const Functions& f) {
    const auto bytes = uplinkBytes({uplinkRecord(0x321, 1, {9, 0, 0, 0, 0, 0, 0, 0}, 1, 0)});
    fakeQueueUplink(4, bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(fakeWaitDrained(4, 5000));
    EXPECT_EQ(f.receiveNum(4, 4, 0), 1u);
}

TEST(Unload, DeviceEventsAfterDlcloseFindTheLibraryAndReloadingWorksOn) {
    fakeReset();
    void* library = nullptr;
    Functions f = load(library);
    ASSERT_NE(f.open, nullptr);
    ASSERT_EQ(f.open(4, 4, 0), 1u);
    receiveOne(f);
    ASSERT_EQ(f.close(4, 4), 1u);
    ASSERT_EQ(dlclose(library), 0) << dlerror();

    // The host library still holds the routine: arrival and removal events.
    fakeFireDeviceEvent(4, 3);
    fakeFireDeviceEvent(4, 0);
    void* still = dlopen(DUALCAN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << "unmapped while the host library holds its routine";
    if (still != nullptr) dlclose(still);

    fakeSetAnswer(4, 1, 0x03);
    f = load(library);
    ASSERT_NE(f.open, nullptr);
    ASSERT_EQ(f.open(4, 4, 0), 1u);
    receiveOne(f);
    fakeFireDeviceEvent(4, 0);  // closes the open slot from the host library's side
    EXPECT_EQ(f.receiveNum(4, 4, 0), 1u) << "frames survive the close";
    ASSERT_EQ(dlclose(library), 0) << dlerror();
}

TEST(Unload, DlcloseBeforeAnyOpenUnloadsTheLibrary) {
    void* library = nullptr;
    Functions f = load(library);
    ASSERT_NE(f.close, nullptr);
    EXPECT_EQ(f.close(4, 4), 1u);
    ASSERT_EQ(dlclose(library), 0) << dlerror();
    EXPECT_EQ(dlopen(DUALCAN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "library still loaded";
}

// A closed device's worker sleeps instead of polling, and the exit, where
// the library's destructors run once a device was opened, wakes and joins
// it. In a child process, watched with a deadline.
TEST(Unload, AClosedDevicesWorkerSleepsAndExitWakesAndJoinsIt) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fakeReset();
        void* library = nullptr;
        Functions f = load(library);
        if (f.open == nullptr || f.open(4, 0, 0) != 1 || f.close(4, 0) != 1) std::_Exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const uint64_t reads = fakeReadCount(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (fakeReadCount(0) != reads) std::_Exit(4);
        dlclose(library);
        std::exit(0);
    }
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            FAIL() << "exit still waits for the sleeping worker after 10 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 4) << "the closed device's worker still polls";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
