// Endurance: both channels streaming at line rate through repeated close /
// re-open cycles and removal events, with transmits on both channels and a
// third thread sampling bus load and error records the whole time.
//
// "While open" is the span from a channel's start command to the close that
// ends the cycle: the firehose adapter streams a channel only then, and the
// ring is drained before the next open clears it, so every frame handed to
// the library must come out of VCI_Receive, in order. Sequence numbers run on
// across cycles, so a frame lost at a cycle boundary shows up as a gap too.
//
// DUALCAN_ENDURANCE_SECONDS sets the duration (default 10 s, 30 s under
// ThreadSanitizer); DUALCAN_ENDURANCE_RATE the records/s per channel
// (default 21,277, half of it under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "device/device_table.h"
#include "dualcan.h"
#include "firehose_host.h"

#if defined(__SANITIZE_THREAD__)
#define ENDURANCE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ENDURANCE_UNDER_TSAN 1
#endif
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t TYPE = 4;
constexpr uint32_t DEVICE = 0;
constexpr double LINE_RATE = 1e6 / 47.0;
#ifdef ENDURANCE_UNDER_TSAN
constexpr double DEFAULT_SECONDS = 30;
constexpr double DEFAULT_RATE = LINE_RATE / 2;  // TSan sustains line rate on two cores; half doubles the ring headroom
#else
constexpr double DEFAULT_SECONDS = 10;
constexpr double DEFAULT_RATE = LINE_RATE;
#endif
constexpr milliseconds DRAIN_LIMIT{10000};
constexpr milliseconds WATCHDOG_MARGIN{120000};

double fromEnvironment(const char* name, double fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atof(text) > 0 ? std::atof(text) : fallback;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

FirehoseCounters hostCounters() {
    FirehoseCounters c{};
    firehoseCounters(&c);
    return c;
}

uint64_t droppedAtRing(int channel) {
    return dualcan::deviceSlot(DEVICE)->channels[channel].droppedFrames.load();
}

// Aborts the process, naming the step it was in, if the run overstays.
class Watchdog {
public:
    explicit Watchdog(Clock::duration limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> g(lock_);
              if (!done_.wait_for(g, limit, [this] { return finished_; })) {
                  std::fprintf(stderr, "endurance: watchdog fired during: %s\n", step_.load());
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> g(lock_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    void step(const char* name) { step_.store(name); }

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool finished_ = false;
    std::atomic<const char*> step_{"start"};
    std::thread thread_;
};

// One receiving thread per channel: checks that sequence numbers rise by one.
struct Receiver {
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> gaps{0};       // frames skipped
    std::atomic<uint64_t> reordered{0};  // frames at or below one already seen

    void run(int channel, const std::atomic<bool>& stop) {
        CanFrame frames[128];
        uint32_t expected = 0;
        while (!stop.load()) {
            const uint32_t n = VCI_Receive(TYPE, DEVICE, channel, frames, 128, 200);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t seq = le32(frames[i].data);
                if (seq < expected) {
                    reordered.fetch_add(1);
                    continue;
                }
                gaps.fetch_add(seq - expected);
                expected = seq + 1;
            }
            received.fetch_add(n);
            if (n == 0) std::this_thread::sleep_for(milliseconds(1));  // returns at once while closed
        }
    }
};

// One transmitting thread per channel: batches of 1 to 15 frames, numbered.
struct Transmitter {
    std::atomic<uint64_t> accepted{0};   // frames of calls that returned their count
    std::atomic<uint64_t> attempted{0};  // frames of calls that returned 0
    std::atomic<uint64_t> wrongCount{0};  // calls that returned neither

    void run(int channel, const std::atomic<bool>& stop) {
        CanFrame frames[15]{};
        uint32_t seq = 0;
        for (uint32_t call = 0; !stop.load(); ++call) {
            const uint32_t n = 1 + call % 15;
            for (uint32_t i = 0; i < n; ++i) {
                frames[i].id = 0x300 + channel;
                frames[i].length = 8;
                for (int b = 0; b < 4; ++b) frames[i].data[b] = static_cast<uint8_t>(seq >> (8 * b));
                ++seq;
            }
            const uint32_t sent = VCI_Transmit(TYPE, DEVICE, channel, frames, n);
            if (sent == n) {
                accepted.fetch_add(n);
            } else if (sent == 0) {
                attempted.fetch_add(n);
            } else {
                wrongCount.fetch_add(1);
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
    }
};

// Bus load and error records from a third thread, the whole time.
struct Monitor {
    std::atomic<uint64_t> samples{0};
    std::atomic<uint64_t> badLoads{0};

    void run(const std::atomic<bool>& stop) {
        while (!stop.load()) {
            for (uint32_t c = 0; c < 2; ++c) {
                uint16_t status = 0;
                if (VCI_GetReference(TYPE, DEVICE, c, 11, &status) == 1) {
                    samples.fetch_add(1);
                    if ((status >> 8) > 100) badLoads.fetch_add(1);
                }
                ErrorInfo info{};
                VCI_ReadErrInfo(TYPE, DEVICE, c, &info);
                VCI_GetReceiveNum(TYPE, DEVICE, c);
            }
            std::this_thread::sleep_for(milliseconds(3));
        }
    }
};

class Endurance : public ::testing::Test {
protected:
    void SetUp() override {
        seconds_ = fromEnvironment("DUALCAN_ENDURANCE_SECONDS", DEFAULT_SECONDS);
        rate_ = fromEnvironment("DUALCAN_ENDURANCE_RATE", DEFAULT_RATE);
        firehoseSetRate(rate_);
        firehoseFollowChannelStart(1);
    }

    void startThreads() {
        for (int c = 0; c < 2; ++c) {
            threads_.emplace_back([this, c] { rx_[c].run(c, stop_); });
            threads_.emplace_back([this, c] { tx_[c].run(c, stop_); });
        }
        threads_.emplace_back([this] { monitor_.run(stop_); });
    }

    void stopThreads() {
        stop_.store(true);
        for (std::thread& t : threads_) t.join();
    }

    // Opens, configures and starts both channels at 1 Mbit/s, all frames accepted.
    void openAndStart() {
        ASSERT_EQ(VCI_OpenDevice(TYPE, DEVICE, 0), 1u);
        InitConfig config{0, 0xFFFFFFFFu, 0, 0, 0x00, 0x14, 0};
        for (uint32_t c = 0; c < 2; ++c) {
            ASSERT_EQ(VCI_InitCAN(TYPE, DEVICE, c, &config), 1u) << "link dropped while open";
            ASSERT_EQ(VCI_StartCAN(TYPE, DEVICE, c), 1u) << "link dropped while open";
        }
    }

    // Every frame the adapter handed over is received or counted as dropped.
    bool drained() {
        const FirehoseCounters host = hostCounters();
        for (int c = 0; c < 2; ++c) {
            if (rx_[c].received.load() + droppedAtRing(c) != host.delivered[c]) return false;
        }
        return true;
    }

    void waitDrained(uint32_t cycle) {
        const auto deadline = Clock::now() + DRAIN_LIMIT;
        while (!drained() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
        const FirehoseCounters host = hostCounters();
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(rx_[c].received.load() + droppedAtRing(c), host.delivered[c])
                << "channel " << c << ", cycle " << cycle << ": frames handed over but never received";
        }
    }

    double seconds_ = 0;
    double rate_ = 0;
    std::atomic<bool> stop_{false};
    Receiver rx_[2];
    Transmitter tx_[2];
    Monitor monitor_;
    std::vector<std::thread> threads_;
};

TEST_F(Endurance, NoFrameLostOrReorderedThroughCloseReopenAndRemoval) {
    std::printf("endurance: %.0f s at %.0f records/s per channel\n", seconds_, rate_);
    Watchdog watchdog(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds_)) +
                      WATCHDOG_MARGIN);
    startThreads();
    const auto end = Clock::now() + std::chrono::duration<double>(seconds_);
    uint32_t cycles = 0, removals = 0;
    while (Clock::now() < end && !HasFatalFailure()) {
        watchdog.step("open and start");
        openAndStart();
        if (HasFatalFailure()) break;
        std::this_thread::sleep_for(milliseconds(300 + 200 * (cycles % 5)));
        const bool removal = cycles % 3 == 2;
        watchdog.step(removal ? "removal event" : "close");
        if (removal) {
            firehoseFireDeviceEvent(0);
            ++removals;
        } else {
            EXPECT_EQ(VCI_CloseDevice(TYPE, DEVICE), 1u);
        }
        watchdog.step("drain after close");
        waitDrained(cycles);
        ++cycles;
    }
    watchdog.step("stop threads");
    stopThreads();

    const FirehoseCounters host = hostCounters();
    std::printf("endurance: %u cycles (%u removals), received %llu + %llu, sent %llu + %llu, %llu load samples\n",
                cycles, removals, static_cast<unsigned long long>(rx_[0].received.load()),
                static_cast<unsigned long long>(rx_[1].received.load()),
                static_cast<unsigned long long>(host.framesWritten[0]),
                static_cast<unsigned long long>(host.framesWritten[1]),
                static_cast<unsigned long long>(monitor_.samples.load()));
    EXPECT_GE(cycles, 3u);
    EXPECT_GE(removals, 1u);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c == 0 ? "channel 0" : "channel 1");
        EXPECT_GT(rx_[c].received.load(), 0u);
        EXPECT_EQ(rx_[c].gaps.load(), 0u);
        EXPECT_EQ(rx_[c].reordered.load(), 0u);
        EXPECT_EQ(droppedAtRing(c), 0u) << "the receiving thread fell 2047 frames behind";
        // Every frame reported sent reached the adapter, in order; a call
        // that failed part way may have sent some of its frames.
        EXPECT_GT(tx_[c].accepted.load(), 0u);
        EXPECT_GE(host.framesWritten[c], tx_[c].accepted.load());
        EXPECT_LE(host.framesWritten[c], tx_[c].accepted.load() + tx_[c].attempted.load());
        EXPECT_EQ(host.txOutOfOrder[c], 0u);
        EXPECT_EQ(tx_[c].wrongCount.load(), 0u);
    }
    EXPECT_GT(monitor_.samples.load(), 0u);
    EXPECT_EQ(monitor_.badLoads.load(), 0u);
}

// What applications also do while frames stream in: another thread clears
// the rings and counts them, and two threads open, start and close the one
// device at once. Clears may take frames away, never bring old ones back:
// each channel's sequence numbers only rise. Every transmit that returned
// its count reached the adapter in order, and the device works at the end.
TEST_F(Endurance, ClearsCountsAndRacingOpensNeverReorderOrRepeatAFrame) {
    const double seconds = seconds_ / 3;
    std::printf("endurance: %.0f s of clears, counts and racing opens\n", seconds);
    Watchdog watchdog(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) +
                      WATCHDOG_MARGIN);
    // The host library's counters run on from an earlier test in this
    // process; its first written frame of ours counts once as out of order.
    const FirehoseCounters start = hostCounters();
    openAndStart();
    ASSERT_FALSE(HasFatalFailure());
    startThreads();
    std::atomic<uint64_t> clears{0}, opens{0}, failedOpens{0};
    std::vector<std::thread> others;
    others.emplace_back([&] {
        for (uint32_t i = 0; !stop_.load(); ++i) {
            VCI_ClearBuffer(TYPE, DEVICE, 0);
            clears.fetch_add(1);
            for (uint32_t c = 0; c < 2; ++c) VCI_GetReceiveNum(TYPE, DEVICE, c);
            std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * (i % 7)));
        }
    });
    for (int t = 0; t < 2; ++t) {
        others.emplace_back([&, t] {
            InitConfig config{0, 0xFFFFFFFFu, 0, 0, 0x00, 0x14, 0};
            for (uint32_t i = 0; !stop_.load(); ++i) {
                if (VCI_OpenDevice(TYPE, DEVICE, 0) == 1) {
                    opens.fetch_add(1);
                    for (uint32_t c = 0; c < 2; ++c) {
                        VCI_InitCAN(TYPE, DEVICE, c, &config);
                        VCI_StartCAN(TYPE, DEVICE, c);
                    }
                } else {
                    failedOpens.fetch_add(1);
                }
                std::this_thread::sleep_for(milliseconds(20 + 37 * ((i + t) % 5)));
                if ((i + t) % 3 != 0) VCI_CloseDevice(TYPE, DEVICE);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    watchdog.step("stop threads");
    stopThreads();
    for (std::thread& t : others) t.join();

    watchdog.step("final open");
    const uint64_t before = rx_[0].received.load() + rx_[1].received.load();
    stop_.store(false);
    threads_.clear();
    for (int c = 0; c < 2; ++c) threads_.emplace_back([this, c] { rx_[c].run(c, stop_); });
    openAndStart();
    std::this_thread::sleep_for(milliseconds(300));
    stopThreads();
    EXPECT_EQ(VCI_CloseDevice(TYPE, DEVICE), 1u);

    const FirehoseCounters host = hostCounters();
    std::printf("endurance: %llu clears, %llu opens (%llu failed), received %llu + %llu\n",
                static_cast<unsigned long long>(clears.load()), static_cast<unsigned long long>(opens.load()),
                static_cast<unsigned long long>(failedOpens.load()),
                static_cast<unsigned long long>(rx_[0].received.load()),
                static_cast<unsigned long long>(rx_[1].received.load()));
    EXPECT_GT(clears.load(), 0u);
    EXPECT_GT(opens.load(), 2u);
    EXPECT_GT(rx_[0].received.load() + rx_[1].received.load(), before) << "nothing arrived after the last open";
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c == 0 ? "channel 0" : "channel 1");
        EXPECT_GT(rx_[c].received.load(), 0u);
        EXPECT_EQ(rx_[c].reordered.load(), 0u) << "a frame came out again or out of order";
        EXPECT_GE(host.framesWritten[c] - start.framesWritten[c], tx_[c].accepted.load());
        EXPECT_LE(host.txOutOfOrder[c] - start.txOutOfOrder[c], start.framesWritten[c] > 0 ? 1u : 0u);
        EXPECT_EQ(tx_[c].wrongCount.load(), 0u);
    }
}

}  // namespace
