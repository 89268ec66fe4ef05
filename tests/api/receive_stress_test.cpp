// Receivers that sleep in VCI_Receive with random limits while the worker
// pushes frames at about line rate and another thread transmits. Every frame
// must arrive once, in order and whole; and a lone frame with nothing after
// it must still reach a receiver that sleeps without limit, which a lost
// wake-up would leave waiting: the watchdog fails the test after 2 s.
// DUALCAN_STRESS_SECONDS sets the length (default 8 s).
#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "api_support.h"
#include "device/device_table.h"

namespace {
using namespace api_test;
using Clock = std::chrono::steady_clock;

constexpr uint32_t MAX_SEQ = 1u << 23;  // frames per channel a run can tick off
constexpr auto WATCHDOG = std::chrono::seconds(2);
// 0 to 19 mean no wait, -20 none but the link, 100000 5 s.
constexpr int32_t WAIT_TIMES[] = {0, 19, 20, 100, 2000, 20000, 100000, -20, -20};

uint32_t stressSeconds() {
    const char* text = std::getenv("DUALCAN_STRESS_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? static_cast<uint32_t>(seconds) : 8;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct Channel {
    std::atomic<uint32_t> queued{0};     // frames handed to the fake
    std::atomic<uint32_t> delivered{0};  // frames received, by all its receivers
    std::unique_ptr<std::atomic<uint8_t>[]> seen{new std::atomic<uint8_t>[MAX_SEQ]()};
    std::atomic<uint32_t> duplicates{0}, outOfOrder{0}, torn{0};
};

class Stress {
public:
    Channel channels[2];
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> receiversLeft{0};
    std::atomic<uint32_t> transmitFailures{0};

    // Queues one read of count frames, each on a random channel.
    void queueRead(std::mt19937& rng, uint32_t count) {
        Bytes bytes;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t c = rng() % 2;
            const uint32_t s = next_[c]++;
            const Record r = dataRecord(0x100 + c, static_cast<int>(c) + 1, 0, 8,
                                        {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24),
                                         uint8_t(~s), uint8_t(~s >> 8), uint8_t(~s >> 16), uint8_t(~s >> 24)});
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        fakeQueueUplink(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
        for (int c = 0; c < 2; ++c) channels[c].queued.store(next_[c], std::memory_order_release);
    }

    bool roomForMore() const { return next_[0] < MAX_SEQ - 4096 && next_[1] < MAX_SEQ - 4096; }

    // Whether every queued frame was received within the watchdog's time.
    bool allDelivered() const {
        const auto deadline = Clock::now() + WATCHDOG;
        for (;;) {
            bool done = true;
            for (const Channel& c : channels) done = done && c.delivered.load() >= c.queued.load();
            if (done) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // One receiving thread: random limits; each frame checked and ticked off.
    // Its own frames come in order even where two threads share a channel.
    void receive(uint32_t channel, uint32_t seed) {
        std::mt19937 rng(seed);
        Channel& ch = channels[channel];
        CanFrame frames[32];
        int64_t last = -1;
        while (!stop.load()) {
            const int32_t waitTime = WAIT_TIMES[rng() % (sizeof WAIT_TIMES / sizeof WAIT_TIMES[0])];
            const uint32_t n = VCI_Receive(DEVICE_TYPE, 0, channel, frames, 1 + rng() % 32, waitTime);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t seq = le32(frames[i].data);
                if (le32(frames[i].data + 4) != ~seq || frames[i].id != 0x100 + channel || seq >= MAX_SEQ) {
                    ch.torn.fetch_add(1);
                    continue;
                }
                if (static_cast<int64_t>(seq) <= last) ch.outOfOrder.fetch_add(1);
                last = seq;
                if (ch.seen[seq].exchange(1) != 0) ch.duplicates.fetch_add(1);
            }
            ch.delivered.fetch_add(n);
        }
        receiversLeft.fetch_sub(1);
    }

    void transmit(uint32_t seed) {
        std::mt19937 rng(seed);
        CanFrame frames[15]{};
        while (!stop.load()) {
            const uint32_t n = 1 + rng() % 15;
            if (VCI_Transmit(DEVICE_TYPE, 0, rng() % 2, frames, n) != n) transmitFailures.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    uint32_t next_[2] = {0, 0};
};

bool waitFor(const std::atomic<uint32_t>& counter, uint32_t value, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (counter.load() != value) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(ReceiveStress, NoFrameLostReorderedOrLeftWaitingUnderRandomLimits) {
    openOk(0);
    const uint32_t seed = static_cast<uint32_t>(Clock::now().time_since_epoch().count());
    RecordProperty("seed", std::to_string(seed));
    std::printf("seed %u, %u s\n", seed, stressSeconds());
    auto stress = std::make_unique<Stress>();
    Stress& s = *stress;
    // Two receivers share channel 0, one has channel 1.
    const uint32_t receiverChannels[] = {0, 0, 1};
    std::vector<std::thread> threads;
    s.receiversLeft = 3;
    for (uint32_t i = 0; i < 3; ++i) {
        threads.emplace_back([&s, &receiverChannels, i, seed] { s.receive(receiverChannels[i], seed + 1 + i); });
    }
    threads.emplace_back([&s, seed] { s.transmit(seed + 7); });

    std::mt19937 rng(seed);
    uint32_t lone = 0;
    const auto end = Clock::now() + std::chrono::seconds(stressSeconds());
    bool healthy = true;
    while (healthy && Clock::now() < end && s.roomForMore()) {
        if (rng() % 2 == 0) {
            // A lone frame after a random pause, then nothing until it arrived.
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3));
            s.queueRead(rng, 1);
            ++lone;
            healthy = s.allDelivered();
        } else {
            // About line rate on both channels for a while: 40 frames a read
            // on average, a read every millisecond (whole milliseconds, which
            // every platform's sleep keeps).
            for (uint32_t k = 0, reads = 1 + rng() % 40; k < reads; ++k) {
                s.queueRead(rng, 1 + rng() % 80);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    if (healthy) healthy = s.allDelivered();
    EXPECT_TRUE(healthy) << "frames still waiting 2 s after they were queued: channel 0 " << s.channels[0].delivered
                         << " of " << s.channels[0].queued << ", channel 1 " << s.channels[1].delivered << " of "
                         << s.channels[1].queued;
    // Receivers sleeping without limit leave when the close wakes them.
    s.stop = true;
    ASSERT_EQ(VCI_CloseDevice(DEVICE_TYPE, 0), 1u);
    if (!waitFor(s.receiversLeft, 0, WATCHDOG)) {
        ADD_FAILURE() << s.receiversLeft.load() << " receivers still inside VCI_Receive after the close";
        std::fflush(stdout);
        std::_Exit(1);
    }
    for (std::thread& t : threads) t.join();

    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const Channel& ch = s.channels[c];
        EXPECT_EQ(ch.delivered.load(), ch.queued.load());
        EXPECT_EQ(ch.duplicates.load(), 0u);
        EXPECT_EQ(ch.outOfOrder.load(), 0u);
        EXPECT_EQ(ch.torn.load(), 0u);
        EXPECT_EQ(dualcan::deviceSlot(0)->channels[c].droppedFrames.load(), 0u) << "the ring overflowed";
    }
    EXPECT_EQ(s.transmitFailures.load(), 0u);
    EXPECT_GT(lone, 10u);
    std::printf("%u + %u frames, %u lone frames\n", s.channels[0].queued.load(), s.channels[1].queued.load(), lone);
}

}  // namespace
