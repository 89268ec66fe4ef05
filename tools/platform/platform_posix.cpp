/*
 * Supplies the tool's library loading, file, terminal, signal and clock services on Linux. The
 * signal handlers do no work beyond setting one of two process-wide flags, which the rest of the
 * program polls: the stop flag stays set once raised, while the statistics flag is cleared when
 * taken.
 */
#include <dlfcn.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/platform.h"

namespace cli {

namespace {
// A handler may interrupt any instruction, so it writes only this type, which is stored in one
// piece.
volatile sig_atomic_t stopFlag = 0;
volatile sig_atomic_t statisticsWanted = 0;

void onStopSignal(int) { stopFlag = 1; }
void onStatisticsSignal(int) { statisticsWanted = 1; }

uint64_t clockUs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    // Nanoseconds are cut, not rounded: 2 s and 1,999 ns give 2,000,001.
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}
}  // namespace

void* loadGlobalLibrary(const std::string& path, std::string& why) {
    // RTLD_NOW resolves every function at once, so a missing one fails here with a message and not
    // at its first call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (library != nullptr) return library;
    const char* message = dlerror();
    why = message != nullptr ? message : "cannot be loaded";
    return nullptr;
}

void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }

bool libraryLoadable(const char* name) { return dlopen(name, RTLD_LAZY) != nullptr; }

std::string executableDirectory() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink adds no terminator, so the length has to come from n.
    const std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isTerminal(Stream stream) { return isatty(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1; }

std::size_t terminalColumns(Stream stream) {
    winsize size{};
    if (ioctl(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void setBinaryOutput() {}

void installStopHandler() {
    struct sigaction sa {};
    // sa_flags stays 0, without SA_RESTART, so a blocking call ends with EINTR and its loop gets
    // to see the flag.
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() { return stopFlag != 0; }

bool isClosedPipeError(int error) { return error == EPIPE; }

void endAsClosedPipe() {
    // Flushed while SIGPIPE is still ignored; then the default action is restored and the signal
    // ends the process.
    std::fflush(nullptr);
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
}

void installStatisticsHandler() {
    struct sigaction sa {};
    sa.sa_handler = onStatisticsSignal;
    sigemptyset(&sa.sa_mask);
    // Asking for statistics should not disturb the bridge: interrupted reads and writes resume by
    // themselves.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
}

bool takeStatisticsRequest() {
    if (statisticsWanted == 0) return false;
    // Signals that arrive before this point merge into one request.
    statisticsWanted = 0;
    return true;
}

uint64_t monotonicUs() { return clockUs(CLOCK_MONOTONIC); }

uint64_t wallClockUs() { return clockUs(CLOCK_REALTIME); }

void sleepUs(uint64_t us) {
    if (us == 0 || stopRequested()) return;
    // tv_nsec must stay below one second: 2,500,000 us becomes 2 s and 500,000,000 ns.
    timespec t{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
    nanosleep(&t, nullptr);  // a signal cuts it short, which is what a stop wants
}

std::string localDateTime(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&t, &local);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

}  // namespace cli
