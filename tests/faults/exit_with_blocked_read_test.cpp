// Process exit while the worker's read blocks in the host library: the exit
// path must abort the read and release the adapter before it joins the
// worker, or exit never returns. The exit runs in a child process, watched
// by the test with a deadline.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "dualcan.h"
#include "fake_host.h"

namespace {

// Child: opens, makes the reads block, and exits with 0 once a read is
// blocked; 3 when the setting-up failed.
[[noreturn]] void childExitsDuringABlockedRead() {
    fakeReset();
    if (VCI_OpenDevice(4, 0, 0) != 1) std::_Exit(3);
    fakeBlockReads(true);
    if (!fakeWaitBlockedRead(0, 5000)) std::_Exit(3);
    std::exit(0);
}

// Exit status of a child, or -1 if it had not ended within the deadline.
int waitFor(pid_t child, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

TEST(Exit, ReturnsWhileTheWorkersReadBlocks) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) childExitsDuringABlockedRead();
    EXPECT_EQ(waitFor(child, std::chrono::seconds(10)), 0) << "exit hung (-1) or failed";
}

}  // namespace
