// What the tool says when our USB host library tells why an adapter did not
// open, and when it tells nothing more than the general line.
#include <gtest/gtest.h>

#include "adapter/open_failure_lines.h"

using namespace cli;

// Failure details are turned into the sentence a user reads, in two steps: a specific line is
// tried first, and a false result tells the caller to use the general one. The first test covers
// the specific lines, the second the general ones with their places filled in. Bus and address are
// padded to three digits, so 1 and 2 become 001/002. An adapter that opened but stayed silent gets
// the same line as one that failed to open.
TEST(OpenFailureLines, OneLinePerReasonOfTheUsbHostLibrary) {
    const struct {
        UsbOpenFailure failure;  // index, reason, present, bus, address
        const char* line;        // nullptr: the general line is said instead
    } cases[] = {
        {{0, USB_OPEN_NONE_PLUGGED, 0, 0, 0}, "no adapter is plugged in; --simulate uses the simulated adapter"},
        {{1, USB_OPEN_BEYOND, 1, 0, 0}, "no adapter 1: 1 plugged in (numbered from 0)"},
        {{0, USB_OPEN_NO_ACCESS, 1, 1, 2},
         "adapter 0 is plugged in but /dev/bus/usb/001/002 is not open to you: install the udev rule "
         "60-dualcan-ch375.rules and join the group plugdev"},
        {{3, USB_OPEN_BUSY, 4, 2, 17}, "adapter 3 is held by another process"},
        {{0, USB_OPEN_FAILED, 1, 1, 2}, "adapter 0 is plugged in but does not answer"},
        {{0, USB_OPEN_OPENED, 1, 1, 2}, "adapter 0 is plugged in but does not answer"},
        {{0, USB_OPEN_NO_USB, 0, 0, 0}, nullptr},
        {{0, 99, 0, 0, 0}, nullptr},
    };
    for (const auto& c : cases) {
        std::string line;
        // The reason number is printed on failure to identify the row. An unknown reason such as
        // 99 must give false rather than an invented explanation.
        EXPECT_EQ(usbOpenFailureLine(c.failure, line), c.line != nullptr) << c.failure.reason;
        // The guard is needed because comparing a std::string with a null pointer is undefined.
        if (c.line != nullptr) {
            EXPECT_EQ(line, c.line) << c.failure.reason;
        }
    }
}

TEST(OpenFailureLines, FillsEveryPlaceOfTheLine) {
    OpenFailureFacts facts;
    facts.path = "/opt/x/libch375.so";
    facts.why = "undefined symbol: libusb_init";
    EXPECT_EQ(openFailureLine(OpenFailureCause::HostLibraryUnloadable, facts),
              "host library /opt/x/libch375.so does not load: undefined symbol: libusb_init");
    // The path and reason set earlier remain in facts, which shows that each cause takes just the
    // fields its own line needs.
    facts.device = 12;
    EXPECT_EQ(openFailureLine(OpenFailureCause::Silent, facts),
              "adapter 12 does not answer (not plugged in, or in use by another program); --simulate uses the "
              "simulated adapter");
    EXPECT_EQ(openFailureLine(OpenFailureCause::NoUsbSupport, facts),
              "this build has no USB support: libusb-1.0 was missing when it was configured (sudo apt-get install "
              "libusb-1.0-0-dev, then configure and build again); --simulate uses the simulated adapter");
}
