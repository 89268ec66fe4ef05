// The bus and the adapters as several processes share them.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <map>
#include <thread>

#include "sim_test_support.h"

extern char** environ;

// Under AddressSanitizer: its leak check at exit, in a child forked from this
// threaded process, can wait for ever on an allocator lock that the
// simulator's thread held at the fork. These tests look at processes, not leaks.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() { return "detect_leaks=0"; }

namespace simtest {
namespace {

// A sim_peer process with a pipe to its stdin and one from its stdout.
class Peer {
public:
    explicit Peer(std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), SIM_PEER_PATH);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, SIM_PEER_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toPeer_ = in[1];
        fromPeer_ = out[0];
    }

    ~Peer() {
        if (toPeer_ >= 0) close(toPeer_);  // the peer exits when its stdin closes
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (fromPeer_ >= 0) close(fromPeer_);
    }

    // The next line the peer prints, "" after timeoutMs or when it exited.
    std::string line(int timeoutMs = 5000) {
        std::string text;
        for (;;) {
            pollfd p{fromPeer_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return "";
            char c;
            if (read(fromPeer_, &c, 1) != 1) return "";
            if (c == '\n') return text;
            text += c;
        }
    }

    void tell(const char* text) { ASSERT_GT(write(toPeer_, text, std::strlen(text)), 0); }

    // Kills the peer as a crash would, and reaps it.
    void crash() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int toPeer_ = -1;
    int fromPeer_ = -1;
};

class ProcessTest : public SimBusTest {};

TEST_F(ProcessTest, AnAdapterIsOpenInOneProcessAtATimeAndACrashReleasesIt) {
    Peer holder({"hold", "0"});
    ASSERT_EQ("open", holder.line());
    EXPECT_EQ(INVALID_HANDLE, CH375OpenDevice(0));
    EXPECT_NE(INVALID_HANDLE, CH375OpenDevice(1)) << "the other adapter is free";
    Peer second({"hold", "1"});
    EXPECT_EQ("busy", second.line()) << "and now open here";
    holder.crash();
    EXPECT_NE(INVALID_HANDLE, CH375OpenDevice(0)) << "the kernel released the dead holder's lock";
}

TEST_F(ProcessTest, FramesCrossProcessesOnTheSameBusOnly) {
    ASSERT_TRUE(openWithUpload(0));
    startChannel(0, 0, TIMING_500K);
    Peer sender({"send", "1", std::to_string(TIMING_500K), "5"});
    ASSERT_EQ("ready", sender.line());
    sender.tell("go\n");
    ASSERT_EQ("sent", sender.line());
    Uplink up(0);
    const auto got = dataOnly(up.readFor(1000, isData, 5));
    ASSERT_EQ(5u, got.size());
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(0x300 + i, got[i].word);
        EXPECT_EQ(i, got[i].data[0]);
    }
}

TEST_F(ProcessTest, AProcessOnAnotherBusIsNotHeard) {
    ASSERT_TRUE(openWithUpload(0));
    startChannel(0, 0, TIMING_500K);
    const std::string otherBus = bus_ + "x";
    setenv("DUALCAN_SIM_BUS", otherBus.c_str(), 1);
    {
        Peer sender({"send", "1", std::to_string(TIMING_500K), "5"});
        ASSERT_EQ("ready", sender.line()) << "adapter 1 of another bus is free too";
        sender.tell("go\n");
        ASSERT_EQ("sent", sender.line());
        Uplink up(0);
        EXPECT_TRUE(dataOnly(up.readFor(300)).empty());
    }
    removeBusObjects(otherBus);
}

// A child forked after the open exits normally: the bus stays its parent's,
// which still hears the other processes on it.
TEST_F(ProcessTest, AForkedChildThatExitsLeavesTheBusToItsParent) {
    ASSERT_TRUE(openWithUpload(0));
    startChannel(0, 0, TIMING_500K);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) std::exit(0);  // at-exit clean-up runs in the child
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Peer sender({"send", "1", std::to_string(TIMING_500K), "5"});
    ASSERT_EQ("ready", sender.line());
    sender.tell("go\n");
    ASSERT_EQ("sent", sender.line());
    Uplink up(0);
    EXPECT_EQ(5u, dataOnly(up.readFor(1000, isData, 5)).size());
}

// Two processes send at once, each as fast as the bus takes it: a receiver
// sees every frame, stamped in the order the frames took the bus.
TEST_F(ProcessTest, TimeStampsStayInOrderWithTwoSendingProcesses) {
    constexpr uint32_t EACH = 3000;
    ASSERT_TRUE(openWithUpload(0));
    startChannel(0, 0, TIMING_1M);
    startChannel(0, 1, TIMING_1M);  // hears both senders
    Peer sender({"send", "1", std::to_string(TIMING_1M), std::to_string(EACH)});
    ASSERT_EQ("ready", sender.line());
    sender.tell("go\n");
    std::thread local([] {
        for (uint32_t i = 0; i < EACH; i += 4) {
            std::vector<TxFrame> four;
            for (uint32_t k = 0; k < 4; ++k) four.push_back({0x100 + i + k, 1, {static_cast<uint8_t>(k)}});
            writeBytes(0, framePacket(0, four));
        }
    });
    Uplink up(0);
    const auto heard = [](const Record& r) { return isData(r) && r.channel == 2; };
    const std::vector<Record> all = up.readFor(30000, heard, 2 * EACH);
    local.join();
    EXPECT_EQ("sent", sender.line());
    uint32_t got = 0, inversions = 0;
    uint64_t last = 0, worstNs = 0;
    for (const Record& r : all) {
        if (!heard(r)) continue;
        ++got;
        if (r.stamp < last) {
            ++inversions;
            if ((last - r.stamp) * 1000 > worstNs) worstNs = (last - r.stamp) * 1000;
        }
        last = r.stamp > last ? r.stamp : last;
    }
    EXPECT_EQ(2 * EACH, got);
    EXPECT_EQ(0u, inversions) << "the worst " << worstNs / 1000 << " us back";
}

// Counts the ECU frames adapter 0 channel 0 (at 500 kbit/s) receives in ms.
std::map<uint32_t, std::vector<Record>> ecuFrames(int ms) {
    Uplink up(0);
    std::map<uint32_t, std::vector<Record>> byId;
    for (const Record& r : dataOnly(up.readFor(ms))) byId[r.word].push_back(r);
    return byId;
}

TEST_F(ProcessTest, EcusRunInOneProcessPerBusAndMoveWhenItDies) {
    setenv("DUALCAN_SIM_ECUS", "1", 1);
    Peer peer({"hold", "1"});  // a second candidate for running the ECUs
    ASSERT_EQ("open", peer.line());
    ASSERT_TRUE(openWithUpload(0));
    startChannel(0, 0, TIMING_500K);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both have had a go at the election
    ecuFrames(1);  // skip what came before
    auto byId = ecuFrames(1000);
    // Engine frames every 10 ms: about 100 in a second, 200 if both ran them.
    EXPECT_GT(byId[0x0C8].size(), 60u);
    EXPECT_LT(byId[0x0C8].size(), 140u);
    EXPECT_GT(byId[0x1F4].size(), 10u);
    EXPECT_GT(byId[DUALCAN_ID_EXTENDED | 0x18FEF100u].size(), 5u);
    ASSERT_GE(byId[0x0C8].size(), 2u);
    EXPECT_NE(0, std::memcmp(byId[0x0C8][0].data, byId[0x0C8][1].data, 8)) << "the data changes";

    peer.crash();  // whichever process ran them, one is left to
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ecuFrames(1);
    byId = ecuFrames(1000);
    EXPECT_GT(byId[0x0C8].size(), 60u);
    EXPECT_LT(byId[0x0C8].size(), 140u);
}

}  // namespace
}  // namespace simtest
