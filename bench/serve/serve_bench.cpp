// dualcan serve under load: the firehose host library streams both channels
// of adapter 0 at a given rate, `dualcan serve can0 can1` (the tool's own
// command, run in a child process) serves them, and clients on can0 in this
// process count what they lose and how long each frame took from falling due
// at the adapter to reaching their socket. Then `dualcan dump -L can0 can1`
// (to /dev/null) runs on the same stream, for its CPU per frame, and a
// waiting receive of the library alone, for the latency the server adds.
// Prints one table.
//
//   dualcan_serve_bench [--seconds N] [--clients N] [--rate FRAMES_PER_S_PER_CHANNEL]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "adapter/adapter.h"
#include "commands/commands.h"
#include "firehose_host.h"
#include "arguments/command_line.h"
#include "platform/platform.h"

namespace {

// seconds applies to each of the three runs in turn (serve, dump, library alone), so the default
// takes a little over three minutes. rate is per channel.
struct Options {
    int seconds = 60;
    int clients = 4;
    double rate = 9009;
};

// status stays -1 unless the child exits by itself, so death by a signal never looks like success.
struct ChildResult {
    double cpuSeconds = 0;
    uint64_t delivered[2] = {};
    int status = -1;
};

// The monotonic clock is common to all processes of the machine, which lets a client here subtract
// a stamp that was written in the child.
uint64_t monoUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// Runs one dualcan command in a child process against the firehose, for
// `seconds`, and reports its CPU time and what the firehose handed over.
ChildResult runChild(const std::vector<std::string>& args, const Options& o) {
    // The firehose counters change in the child's own memory after the fork, so the child has to
    // send them back through a pipe.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        // Keeps the command's output, above all the dumped frames, out of the table this process
        // prints.
        if (!std::freopen("/dev/null", "w", stdout)) _exit(1);
        // The firehose is set up before the command runs and opens the adapter.
        firehoseSetRate(o.rate);
        firehoseStampDueMoment(1);
        firehoseFollowChannelStart(1);
        const std::shared_ptr<CLI::App> made = cli::makeProgram("bench", "bench");
        const cli::Command commands[] = {cli::addDump(*made), cli::addServe(*made)};
        std::string out, err;
        // A result of 0 or more leaves nothing to run, so the child ends with status 2; only a
        // negative one goes on to the commands.
        if (cli::parseArguments(*made, args, out, err) >= 0) {
            std::fputs(err.c_str(), stderr);
            _exit(2);
        }
        // Installed before the timer below can fire. Without the handler SIGTERM would kill the
        // child at once, before it wrote its counters.
        cli::installStopHandler();
        std::thread([s = o.seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(s));
            kill(getpid(), SIGTERM);
        }).detach();
        // Stays 1 if neither command was parsed, so that case is reported as a failure.
        int rc = 1;
        for (const cli::Command& c : commands) {
            if (cli::wasParsed(*c.app)) rc = c.run();
        }
        FirehoseCounters counters{};
        firehoseCounters(&counters);
        // Runs only after the command has returned, so the counters cover the whole run.
        if (write(pipeFds[1], counters.delivered, sizeof counters.delivered) != sizeof counters.delivered) rc = 1;
        // Ends the process without static destructors or a flush of stdio buffers inherited from
        // the parent.
        _exit(rc);
    }
    // While the parent held a write end itself, the read below would never see the end of the pipe
    // if the child died without writing.
    close(pipeFds[1]);
    ChildResult r;
    // Blocks until the child has finished its run, which makes this the parent's wait for the
    // command.
    if (read(pipeFds[0], r.delivered, sizeof r.delivered) != sizeof r.delivered) std::fprintf(stderr, "no counters\n");
    close(pipeFds[0]);
    rusage usage{};
    int status = 0;
    // Gives the usage of this one child, so the serve and dump runs don't add up. It covers the
    // whole process, the firehose library included.
    wait4(pid, &status, 0, &usage);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return r;
}

// The library alone: a waiting receive on can0 in a child process, the
// same measure of latency, for what the server adds to it.
void libraryLatency(const Options& o, double& p50, double& p99) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        firehoseSetRate(o.rate);
        firehoseStampDueMoment(1);
        firehoseFollowChannelStart(1);
        cli::Adapters adapters;
        std::string why;
        if (!adapters.start({0, 0}, 0x001C, why) || !adapters.start({0, 1}, 0x001C, why)) _exit(1);
        std::vector<uint32_t> latency;
        std::vector<cli::ReceivedFrame> batch;
        // The first second holds what waited while the channels started.
        const uint64_t settled = monoUs() + 1000000u;
        const uint64_t end = monoUs() + static_cast<uint64_t>(o.seconds) * 1000000u;
        // Holds references to end and adapters, so it is joined before the child goes on to its
        // figures.
        std::thread other([&] {  // can1 is read too, as the server reads it
            std::vector<cli::ReceivedFrame> b;
            while (monoUs() < end) {
                b.clear();
                adapters.receiveWaiting({0, 1}, b, 64, 100);
            }
        });
        while (monoUs() < end) {
            batch.clear();
            adapters.receiveWaiting({0, 0}, batch, 64, 100);
            // Taken once, right after the receive returns, so all frames of a batch share one
            // arrival time and the work on them isn't counted.
            const uint64_t at = monoUs();
            // The stamps are the low 32 bits of a microsecond count, which wrap after about 71
            // minutes. Unsigned subtraction of two such values still gives the right latency
            // across a wrap.
            const uint32_t now = static_cast<uint32_t>(at);
            if (at < settled) continue;
            for (const cli::ReceivedFrame& f : batch) {
                uint32_t due = 0;
                // Least significant byte first, so it reads from byte 7 down: bytes 4 to 7 of 10
                // 27 00 00 (hex) make 0x2710, or 10,000 us.
                for (int i = 7; i >= 4; --i) due = due << 8 | f.frame.data[i];
                latency.push_back(now - due);
            }
        }
        other.join();
        std::sort(latency.begin(), latency.end());
        double figures[2] = {0, 0};
        if (!latency.empty()) {
            figures[0] = latency[latency.size() / 2] / 1000.0;
            // Rounds the index down: of 1,000 samples it takes number 989, counting from 0.
            figures[1] = latency[static_cast<std::size_t>(0.99 * static_cast<double>(latency.size() - 1))] / 1000.0;
        }
        if (write(pipeFds[1], figures, sizeof figures) != sizeof figures) _exit(1);
        _exit(0);
    }
    close(pipeFds[1]);
    double figures[2] = {0, 0};
    if (read(pipeFds[0], figures, sizeof figures) != sizeof figures) std::fprintf(stderr, "no library figures\n");
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    p50 = figures[0];
    p99 = figures[1];
}

// Each is filled by one client thread and read by main() only after that thread was joined.
struct ClientResult {
    uint64_t frames = 0;
    uint64_t lost = 0;
    std::vector<uint32_t> latencyUs;
};

// Reads eight hex digits as four bytes, the lowest first: "10270000" gives 10,000. The caller must
// make sure that eight digits are there.
uint32_t le32(const char* hex) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint32_t>(std::strtoul(std::string(hex + 2 * i, 2).c_str(), nullptr, 16));
    return v;
}

// A rawmode client: counts the frames, the gaps in their sequence numbers
// (data bytes 0-3) and each one's time from falling due (bytes 4-7) to here.
void client(uint16_t port, ClientResult& r, std::atomic<int>& ready) {
    int fd = -1;
    // The clients start before the server does, so they keep trying for about 10 s, 20 ms apart.
    // Each try takes a new socket, since one whose connect failed can't be relied on for another.
    for (int tries = 0; tries < 500; ++tries) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) break;
        close(fd);
        fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd < 0) return;
    // The terminating zero of the array is left out of the send.
    const char hello[] = "< open can0 >< rawmode >";
    if (send(fd, hello, sizeof hello - 1, 0) < 0) return;
    ready.fetch_add(1);
    std::string pending;
    char buf[65536];
    bool first = true;
    uint32_t expected = 0;
    // Room for 1,048,576 samples. The default run brings about 540,000 (9,009/s for 60 s), so the
    // vector needn't grow and copy itself in the middle of the measurement.
    r.latencyUs.reserve(1 << 20);
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // The normal way out: the server's end closes the connection, recv returns 0 and the
        // thread finishes.
        if (n <= 0) break;
        // Taken before parsing, so the time spent on the text isn't counted. A frame split over
        // two reads gets the time of the read that completed it.
        const uint32_t now = static_cast<uint32_t>(monoUs());
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t at = 0;
        for (;;) {
            const std::size_t start = pending.find("< frame ", at);
            if (start == std::string::npos) break;
            const std::size_t stop = pending.find('>', start);
            // The frame is still incomplete; at stays in front of it, so its beginning is kept for
            // the next read.
            if (stop == std::string::npos) break;
            // "< frame 123 SEC.USEC DDDDDDDDDDDDDDDD >"
            const std::size_t data = pending.rfind(' ', stop - 2);
            at = stop + 1;
            // stop - 1 is the space before the bracket and data the one before the digits, so this
            // is the number of digits. Frames without exactly 8 data bytes carry no sequence
            // number and stamp to read and are passed over, at having already moved on.
            if (stop - 1 - (data + 1) != 16) continue;
            const uint32_t seq = le32(&pending[data + 1]);
            const uint32_t due = le32(&pending[data + 9]);
            // The first frame only sets the starting point, since the stream may be under way when
            // the client joins. After that, 8 where 5 was expected adds 3.
            if (!first && seq != expected) r.lost += seq - expected;
            first = false;
            expected = seq + 1;
            ++r.frames;
            r.latencyUs.push_back(now - due);
        }
        // Drops what was parsed and keeps the unfinished tail, so pending doesn't grow with the
        // length of the run.
        pending.erase(0, at);
    }
    close(fd);
}

// Binding with port 0 lets the system choose a free port, and getsockname tells which. The socket
// is closed again so that the server can bind that number.
uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

// nth_element reorders v, hence the non-const reference. The values stay the same, so later calls
// on the same vector are right in whatever order they come. A p of 1.0 gives the maximum.
double percentile(std::vector<uint32_t>& v, double p) {
    if (v.empty()) return 0;
    const std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Arguments are taken in pairs; unknown names are skipped with their value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) o.seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--clients") == 0) o.clients = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rate") == 0) o.rate = std::atof(argv[i + 1]);
    }
    const uint16_t port = freePort();
    // Sized before the threads start, because each keeps a reference to its element.
    std::vector<ClientResult> results(static_cast<std::size_t>(o.clients));
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (ClientResult& r : results) threads.emplace_back(client, port, std::ref(r), std::ref(ready));
    const ChildResult served = runChild({"serve", "--listen", "127.0.0.1:" + std::to_string(port), "can0", "can1"}, o);
    // The server has exited by now and its connections are closed, which ends the clients' receive
    // loops.
    for (std::thread& t : threads) t.join();
    // Runs after the server rather than beside it, so the two don't compete for the CPU while they
    // are measured.
    const ChildResult dumped = runChild({"dump", "-L", "can0", "can1"}, o);
    double libraryP50 = 0, libraryP99 = 0;
    libraryLatency(o, libraryP50, libraryP99);

    std::vector<uint32_t> all;
    uint64_t frames = 0, lost = 0;
    for (ClientResult& r : results) {
        frames += r.frames;
        lost += r.lost;
        all.insert(all.end(), r.latencyUs.begin(), r.latencyUs.end());
    }
    // Both channels count although the clients listen to can0 alone, because the server reads can1
    // as well.
    const double busFramesServe = static_cast<double>(served.delivered[0] + served.delivered[1]);
    const double busFramesDump = static_cast<double>(dumped.delivered[0] + dumped.delivered[1]);
    std::printf("dualcan serve, %d clients on can0, firehose %.0f frames/s on each of can0 and can1, %d s\n",
                o.clients, o.rate, o.seconds);
    std::printf("| measure | figure |\n|---|---|\n");
    std::printf("| frames at the adapter (can0 + can1) | %.0f + %.0f |\n", static_cast<double>(served.delivered[0]),
                static_cast<double>(served.delivered[1]));
    std::printf("| frames the clients received (all %d) | %llu (%.0f each) |\n", o.clients,
                static_cast<unsigned long long>(frames), static_cast<double>(frames) / o.clients);
    std::printf("| frames lost (gaps in sequence, all clients) | %llu |\n", static_cast<unsigned long long>(lost));
    std::printf("| due at the adapter -> client's socket, p50 / p99 / max | %.3f / %.3f / %.3f ms |\n",
                percentile(all, 0.5), percentile(all, 0.99), percentile(all, 1.0));
    std::printf("| the library's waiting receive alone, same measure, p50 / p99 | %.3f / %.3f ms |\n", libraryP50,
                libraryP99);
    // Differences between percentiles of two separate runs, not percentiles of a delay measured
    // frame by frame, so they can come out slightly negative.
    std::printf("| the server's share: difference of the p50s / of the p99s | %.3f / %.3f ms |\n", percentile(all, 0.5) - libraryP50,
                percentile(all, 0.99) - libraryP99);
    std::printf("| serve process CPU | %.2f s (%.1f %% of a core) |\n", served.cpuSeconds,
                100.0 * served.cpuSeconds / o.seconds);
    // The first divides by frames on the bus, the second by frames summed over all clients. With 6
    // s of CPU and 1,081,080 bus frames the first is 5.55 us.
    std::printf("| serve CPU per bus frame / per frame per client | %.2f us / %.2f us |\n",
                1e6 * served.cpuSeconds / busFramesServe, 1e6 * served.cpuSeconds / static_cast<double>(frames));
    std::printf("| dump -L can0 can1 process CPU | %.2f s (%.1f %% of a core) |\n", dumped.cpuSeconds,
                100.0 * dumped.cpuSeconds / o.seconds);
    std::printf("| dump CPU per bus frame | %.2f us |\n", 1e6 * dumped.cpuSeconds / busFramesDump);
    std::printf("| exit status serve / dump | %d / %d |\n", served.status, dumped.status);
    // Only the two commands decide the exit status; lost frames and high latencies appear in the
    // table alone.
    return served.status == 0 && dumped.status == 0 ? 0 : 1;
}
