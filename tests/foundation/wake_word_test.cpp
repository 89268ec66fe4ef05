// Sleeping on a word and the receivers' wake-ups built on it: a wait ends on
// its time, at once on a changed word, and two threads that take turns
// through ReceiverWakeups, each sleeping until the other's turn is over,
// never lose a wake-up (a lost one leaves both asleep: the watchdog fails).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "device/receiver_wakeups.h"
#include "platform/wake_word.h"

namespace {
using Clock = std::chrono::steady_clock;
using dualcan::ReceiverWakeups;

uint32_t msSince(Clock::time_point start) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(WaitOnWord, EndsOnItsTimeOrAtOnceWhenTheWordDiffers) {
    const struct {
        const char* name;
        uint32_t value, expected, timeoutMs;
        bool result;
        uint32_t minMs, maxMs;
    } cases[] = {
        {"Timeout", 7, 7, 30, false, 29, 500},
        {"NoTime", 7, 7, 0, false, 0, 100},
        {"Differs", 8, 7, 5000, true, 0, 100},
        {"DiffersForever", 8, 7, dualcan::WAIT_FOREVER, true, 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::atomic<uint32_t> word{c.value};
        const auto start = Clock::now();
        EXPECT_EQ(dualcan::waitOnWord(word, c.expected, c.timeoutMs), c.result);
        EXPECT_GE(msSince(start), c.minMs);
        EXPECT_LT(msSince(start), c.maxMs);
    }
}

TEST(WaitOnWord, WakeEndsAnUnlimitedWait) {
    std::atomic<uint32_t> word{0};
    const auto start = Clock::now();  // before the thread: its sleep may begin before this thread runs on
    std::thread waker([&word] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        word.store(1);
        dualcan::wakeWordWaiters(word);
    });
    while (word.load() == 0) dualcan::waitOnWord(word, 0, dualcan::WAIT_FOREVER);
    EXPECT_GE(msSince(start), 45u);
    EXPECT_LT(msSince(start), 1000u);
    waker.join();
}

// Each thread owns a channel of one ReceiverWakeups and sleeps on it until
// the turn word says it may go; then it passes the turn and wakes the other.
class TakingTurns {
public:
    std::atomic<uint32_t> turn{0};  // even: thread 0 goes, odd: thread 1
    ReceiverWakeups wakeups;

    void run(uint32_t self, uint32_t rounds) {
        for (uint32_t r = self; r < 2 * rounds; r += 2) {
            awaitTurn(self, r);
            turn.store(r + 1, std::memory_order_release);
            wakeups.wake(self == 0 ? dualcan::CHANNEL_1_BIT : dualcan::CHANNEL_0_BIT);
        }
    }

private:
    void awaitTurn(uint32_t self, uint32_t r) {
        for (;;) {
            if (turn.load(std::memory_order_acquire) == r) return;
            const ReceiverWakeups::Ticket ticket = wakeups.announce(self);
            if (turn.load(std::memory_order_acquire) == r) {
                wakeups.withdraw(self);
                return;
            }
            wakeups.sleep(self, ticket, dualcan::WAIT_FOREVER);
        }
    }
};

TEST(ReceiverWakeups, TwoThreadsTakingTurnsNeverBothSleep) {
    constexpr uint32_t ROUNDS = 20000;
    TakingTurns t;
    std::thread a([&t] { t.run(0, ROUNDS); });
    std::thread b([&t] { t.run(1, ROUNDS); });
    uint32_t seen = 0;
    auto lastProgress = Clock::now();
    while (t.turn.load() < 2 * ROUNDS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const uint32_t now = t.turn.load();
        if (now != seen) {
            seen = now;
            lastProgress = Clock::now();
        } else if (msSince(lastProgress) > 2000) {
            ADD_FAILURE() << "both threads asleep at turn " << now << ": a wake-up was lost";
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
    a.join();
    b.join();
    EXPECT_EQ(t.turn.load(), 2 * ROUNDS);
}

TEST(ReceiverWakeups, WakesOnlyTheChannelsNamed) {
    ReceiverWakeups w;
    const ReceiverWakeups::Ticket ticket = w.announce(1);
    w.wake(dualcan::CHANNEL_0_BIT);
    const auto start = Clock::now();
    EXPECT_FALSE(w.sleep(1, ticket, 30));
    EXPECT_GE(msSince(start), 29u);
    const ReceiverWakeups::Ticket again = w.announce(1);
    w.linkWentDown();
    EXPECT_TRUE(w.sleep(1, again, 5000));
    EXPECT_LT(msSince(start), 1000u);
}

}  // namespace
