// Opening and closing a device through the exported functions.
#include <gtest/gtest.h>

#include "dualcan.h"
#include "fake_host.h"

namespace {

TEST(OpenDevice, AnsweredFirstRequestOpensAndCloses) {
    fakeReset();
    EXPECT_EQ(VCI_OpenDevice(4, 0, 0), 1u);
    EXPECT_EQ(VCI_CloseDevice(4, 0), 1u);
}

}  // namespace
