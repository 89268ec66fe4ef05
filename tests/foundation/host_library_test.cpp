// Finding the host library at the first VCI_OpenDevice. This program is not
// linked with the fake and runs where no libch375.so is on the search path;
// each case is a process of its own because the link is resolved only once.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "device/device_table.h"
#include "dualcan.h"
#include "fake_host.h"

namespace {

using CallsFn = std::vector<FakeCall> (*)();

// The recorder of a fake loaded by dlopen; the mangled name of fakeCalls().
std::vector<FakeCall> recordedCalls(void* fake) {
    auto calls = reinterpret_cast<CallsFn>(dlsym(fake, "_Z9fakeCallsv"));
    EXPECT_NE(calls, nullptr) << dlerror();
    return calls == nullptr ? std::vector<FakeCall>{} : calls();
}

std::vector<std::string> namesOf(const std::vector<FakeCall>& calls) {
    std::vector<std::string> names;
    for (const FakeCall& c : calls) names.push_back(c.name);
    return names;
}

TEST(HostLibrary, MissingLibraryFailsTheOpen) {
    ASSERT_EQ(dlopen("libch375.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
    ASSERT_EQ(dlopen("libch375.so", RTLD_NOW), nullptr) << "a libch375.so is on the search path";
    EXPECT_EQ(VCI_OpenDevice(4, 0, 0), 0u);
    EXPECT_EQ(VCI_OpenDevice(4, 0, 0), 0u);
    EXPECT_FALSE(dualcan::deviceSlot(0)->workerStarted.load());
}

TEST(HostLibrary, LibraryLackingAFunctionFailsTheOpenWithoutCallingIt) {
    void* fake = dlopen(FAKE_INCOMPLETE_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(fake, nullptr) << dlerror();
    ASSERT_NE(dlsym(fake, "CH375OpenDevice"), nullptr);
    ASSERT_EQ(dlsym(fake, "CH375AbortInter"), nullptr);

    EXPECT_EQ(VCI_OpenDevice(4, 0, 0), 0u);
    EXPECT_EQ(VCI_OpenDevice(4, 1, 0), 0u);
    EXPECT_EQ(VCI_CloseDevice(4, 0), 1u);
    EXPECT_EQ(namesOf(recordedCalls(fake)), std::vector<std::string>{});
    EXPECT_FALSE(dualcan::deviceSlot(0)->workerStarted.load());
}

TEST(HostLibrary, LibraryLoadedBeforehandByFullPathIsTheOneUsed) {
    void* fake = dlopen(FAKE_HOST_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(fake, nullptr) << dlerror();

    ASSERT_EQ(VCI_OpenDevice(4, 3, 0), 1u);
    ASSERT_EQ(VCI_CloseDevice(4, 3), 1u);

    const std::vector<FakeCall> calls = recordedCalls(fake);
    const std::vector<std::string> names = namesOf(calls);
    ASSERT_GE(names.size(), 6u);
    const std::vector<std::string> opening = {"OpenDevice", "SetBufUpload", "SetBufDownload", "SetDeviceNotify",
                                              "SetExclusive"};
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5), opening);
    EXPECT_EQ(names.back(), "CloseDevice");
    for (const FakeCall& c : calls) EXPECT_EQ(c.index, 3u) << c.name;
}

}  // namespace
