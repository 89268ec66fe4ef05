// Linux: a private futex on the word. Elsewhere on POSIX: a 1 ms nap that
// the caller's recheck turns back into polling.
#include "platform/wake_word.h"

#include <time.h>

#include <cerrno>
#include <climits>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace dualcan {

#if defined(__linux__)
namespace {
long futex(const std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), op, value, timeout, nullptr, 0);
}
}  // namespace

bool waitOnWord(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs) {
    // The timeout is relative and measured on CLOCK_MONOTONIC, the clock of tickMs.
    const timespec timeout{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
    const long rc = futex(word, FUTEX_WAIT_PRIVATE, expected, timeoutMs == WAIT_FOREVER ? nullptr : &timeout);
    return rc == 0 || errno != ETIMEDOUT;
}

void wakeWordWaiters(const std::atomic<uint32_t>& word) { futex(word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr); }
#else
bool waitOnWord(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs) {
    if (word.load(std::memory_order_acquire) != expected) return true;
    const uint32_t ms = timeoutMs < 1 ? timeoutMs : 1;
    timespec left{0, static_cast<long>(ms) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return ms < timeoutMs;
}

void wakeWordWaiters(const std::atomic<uint32_t>&) {}
#endif

}  // namespace dualcan
