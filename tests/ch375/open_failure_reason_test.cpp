// The tool's one-line reason for an adapter that did not open, from a sysfs
// and /dev laid out in a temporary directory.
#include "usb_presence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Each test gets a root directory of its own with a sys and a dev tree below it, and reason passes
// both paths on, so the devices really plugged into the machine play no part.
class FakeSystem : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dualcan-usb-presence-XXXXXX";
        // mkdtemp writes the generated name back into pattern, which is why that is a writable
        // array and root_ is set only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        mkdirs(sys() + "/bus/usb/devices");
        mkdirs(dev() + "/bus/usb/001");
        // Ids inherited from the caller's shell would change which devices count as adapters.
        unsetenv("DUALCAN_CH375_IDS");
    }
    void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

    std::string sys() const { return root_ + "/sys"; }
    std::string dev() const { return root_ + "/dev"; }

    static void mkdirs(const std::string& path) { std::system(("mkdir -p " + path).c_str()); }
    // Creates the file but not its directory, so mkdirs must come first. The newline matches how
    // sysfs attributes read.
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text << "\n"; }

    // A USB device at sysfs name (e.g. "1-2"), with its node in /dev.
    void plug(const std::string& name, const char* vendor, const char* product, unsigned address) {
        const std::string d = sys() + "/bus/usb/devices/" + name;
        mkdirs(d);
        write(d + "/idVendor", vendor);
        write(d + "/idProduct", product);
        write(d + "/busnum", "1");
        write(d + "/devnum", std::to_string(address));
        char node[32];
        // Three digits, as usbfs names its nodes: address 2 becomes /bus/usb/001/002. The
        // directory is fixed because busnum is always written as 1.
        std::snprintf(node, sizeof node, "/bus/usb/001/%03u", address);
        write(dev() + node, "");
    }

    // Interface 0 claimed by a program: its driver link names usbfs.
    void claim(const std::string& name) {
        // Configuration 1, interface 0: "1-1" gives "1-1:1.0".
        const std::string iface = sys() + "/bus/usb/devices/" + name + ":1.0";
        mkdirs(iface);
        // The link dangles, as no usbfs directory is created here; only its target text names the
        // driver.
        ASSERT_EQ(symlink("../../../../bus/usb/drivers/usbfs", (iface + "/driver").c_str()), 0);
    }

    std::string reason(uint32_t device) { return cli::openFailureReason(device, sys(), dev()); }

    std::string root_;
};

TEST_F(FakeSystem, NoAdapterPlugged) {
    plug("1-1", "1d6b", "0002", 1);  // some other device
    EXPECT_EQ(reason(0), "no adapter is plugged in");
}

TEST_F(FakeSystem, IndexBeyondThoseNumbered) {
    plug("1-1", "4348", "5537", 2);
    EXPECT_EQ(reason(1), "no adapter 1: 1 plugged in (numbered from 0)");
}

TEST_F(FakeSystem, HeldByAnotherProcess) {
    plug("1-1", "4348", "5537", 2);
    claim("1-1");
    EXPECT_EQ(reason(0), "adapter 0 is held by another process");
}

TEST_F(FakeSystem, PresentButSilent) {
    plug("1-1", "1a86", "5537", 2);
    EXPECT_EQ(reason(0), "adapter 0 is plugged in but does not answer");
}

// The adapters are created in the reverse of their port order, and only 1-3 is claimed, so the two
// reasons show which device got which number.
TEST_F(FakeSystem, NumberedInPortOrderWithExtraIds) {
    setenv("DUALCAN_CH375_IDS", "abcd:0001", 1);
    plug("1-3", "4348", "5537", 4);
    plug("1-2.1", "abcd", "0001", 3);  // behind a hub on port 2: before port 3
    claim("1-3");
    EXPECT_EQ(reason(0), "adapter 0 is plugged in but does not answer");
    EXPECT_EQ(reason(1), "adapter 1 is held by another process");
    // The environment belongs to the process, so the setting would otherwise reach tests that do
    // not run this SetUp.
    unsetenv("DUALCAN_CH375_IDS");
}

TEST_F(FakeSystem, NodeNotOpenToTheUser) {
    if (geteuid() == 0) GTEST_SKIP() << "root may open any node";
    plug("1-1", "4348", "5537", 2);
    // Mode 0 shuts out the owner as well, and the owner is the user running the test.
    chmod((dev() + "/bus/usb/001/002").c_str(), 0);
    EXPECT_NE(reason(0).find("install the udev rule 60-dualcan-ch375.rules"), std::string::npos) << reason(0);
}

TEST(OpenFailureReason, CannotTellWithoutSysfs) {
    EXPECT_EQ(cli::openFailureReason(0, "/nonexistent-sys", "/dev"), "");
}

}  // namespace
