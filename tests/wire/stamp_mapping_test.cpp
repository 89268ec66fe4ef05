// The adapter-to-host mapping over synthetic sessions whose truth the
// generator knows: each frame's bus time on the host clock. A session is a
// bus of frames stamped by an adapter clock of some drift, read by a host
// whose reads come late by a random delay, through the whole chain a client
// runs: 32-bit stamps extended with the host time between reads, the frames
// of the first reads held until the mapping has settled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol/stamp_extend.h"
#include "protocol/stamp_mapping.h"

namespace {

struct Session {
    const char* name;
    int32_t ppm;              // adapter clock against the host's
    uint32_t channels;        // 1 or 2, each a frame every intervalUs, interleaved
    uint32_t intervalUs;
    uint32_t backlog;         // frames waiting at the first read
    uint32_t delayMaxUs;      // reads come 0 to this late
    uint32_t startStamp;      // adapter clock at the first frame, low 32 bits
    uint64_t idleAtUs;        // 0, or a silence of idleUs from this bus time on
    uint64_t idleUs;
    uint64_t durationUs;
    // Expected, against the truth:
    int64_t p99Us;            // 99% of frames within this of their bus time
    int64_t maxUs;            // every frame within this
};

constexpr uint64_t kSecond = 1000000;
constexpr uint64_t kHostStart = 1000 * kSecond;

// A small deterministic generator, the same every run.
struct Random {
    uint64_t state;
    uint32_t below(uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return n == 0 ? 0 : static_cast<uint32_t>((state >> 33) % n);
    }
};

struct Frame {
    uint64_t busUs;  // host time on the bus: the truth
    uint32_t stamp;
};

std::vector<Frame> busOf(const Session& s) {
    std::vector<Frame> frames;
    const uint64_t start = kHostStart - uint64_t(s.backlog) * s.intervalUs / s.channels;
    for (uint64_t t = 0; t < s.durationUs; t += s.intervalUs) {
        for (uint32_t c = 0; c < s.channels; ++c) {
            uint64_t at = t + c * (s.intervalUs / s.channels) + c * 7;
            if (s.idleUs != 0 && at >= s.idleAtUs) at += s.idleUs;
            // The adapter's microseconds: elapsed x (1 + ppm).
            const int64_t adapter = int64_t(at) + int64_t(at) * s.ppm / 1000000;
            frames.push_back({start + at, s.startStamp + static_cast<uint32_t>(adapter)});
        }
    }
    std::sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) { return a.busUs < b.busUs; });
    return frames;
}

struct Outcome {
    std::vector<int64_t> errors;  // mapped minus bus time, per frame
    uint32_t inTheFuture = 0;     // frames mapped after the host time of their read
    uint32_t stepsBack = 0;
};

Outcome run(const Session& s) {
    const std::vector<Frame> bus = busOf(s);
    Random random{0x5eed + uint64_t(s.ppm) * 31 + s.channels};
    struct dualcan_stamp_extend extend;
    dualcan_stamp_extend_init(&extend);
    dualcan_stamp_mapping mapping;
    dualcan_stamp_mapping_init(&mapping);
    struct Held {
        uint64_t adapterUs;
        uint64_t busUs;
        uint64_t readUs;
    };
    std::vector<Held> held;
    Outcome out;
    uint64_t previousRead = 0;
    uint64_t lastMapped = 0;
    size_t next = 0;
    uint64_t host = kHostStart;
    const auto flush = [&](bool settled) {
        if (!settled) return;
        for (const Held& h : held) {
            // As every client does: no later than its read, no earlier than
            // the frame before.
            uint64_t t = std::min(dualcan_stamp_mapping_host(&mapping, h.adapterUs), h.readUs);
            t = std::max(t, lastMapped);
            if (t > h.readUs) ++out.inTheFuture;
            if (t < lastMapped) ++out.stepsBack;
            lastMapped = t;
            out.errors.push_back(int64_t(t) - int64_t(h.busUs));
        }
        held.clear();
    };
    while (next < bus.size()) {
        // A read: the frames that reached the host by now, at most 512.
        const uint64_t delay = random.below(s.delayMaxUs + 1);
        std::vector<Frame> got;
        while (next < bus.size() && bus[next].busUs + delay <= host && got.size() < 512) got.push_back(bus[next++]);
        if (!got.empty()) {
            const uint64_t elapsed = previousRead == 0 ? 0 : host - previousRead;
            previousRead = host;
            const uint64_t newest = dualcan_stamp_extend_after(&extend, got.back().stamp, elapsed);
            dualcan_stamp_mapping_read(&mapping, host, newest);
            if (dualcan_stamp_mapping_host(&mapping, newest) > host) ++out.inTheFuture;
            for (const Frame& f : got) held.push_back({dualcan_stamp_extend(&extend, f.stamp), f.busUs, host});
        }
        flush(dualcan_stamp_mapping_settled(&mapping, host));
        host += 500 + random.below(2000);
        if (next < bus.size() && bus[next].busUs > host + 10 * kSecond) host = bus[next].busUs;
    }
    flush(true);
    return out;
}

int64_t quantile(std::vector<int64_t> v, double q) {
    for (int64_t& x : v) x = x < 0 ? -x : x;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

const Session kSessions[] = {
    // name, ppm, channels, interval, backlog, delay max, start stamp, idle at, idle, duration, p99, max
    // A backlog's frames are mapped with the drift not yet known: their
    // error grows with their age, 1 ms at 2 s and 500 ppm.
    {"steady", 0, 1, 1000, 0, 2000, 1000, 0, 0, 20 * kSecond, 400, 800},
    {"backlog_at_start", 0, 1, 1000, 2000, 2000, 1000, 0, 0, 20 * kSecond, 700, 800},
    {"two_channels_with_a_backlog", 0, 2, 1000, 2000, 2000, 1000, 0, 0, 20 * kSecond, 400, 800},
    {"fast_adapter", 500, 1, 1000, 2000, 2000, 1000, 0, 0, 30 * kSecond, 1000, 1200},
    {"slow_adapter", -500, 2, 1000, 2000, 2000, 1000, 0, 0, 30 * kSecond, 1000, 1200},
    {"reads_up_to_twenty_milliseconds_late", 0, 2, 1000, 0, 20000, 1000, 0, 0, 20 * kSecond, 600, 1000},
    {"late_reads_and_drift", -500, 1, 1000, 2000, 20000, 1000, 0, 0, 30 * kSecond, 1500, 2000},
    {"across_the_wrap", 500, 2, 1000, 0, 2000, 0xFFFFFFFFu - 5 * kSecond, 0, 0, 20 * kSecond, 400, 800},
    // Two hours of silence: more than a wrap, told by the host's clock.
    {"a_long_idle", 500, 1, 1000, 0, 2000, 1000, 10 * kSecond, 7200 * kSecond, 20 * kSecond, 400, 2000},
    // Few reads to find the lowest among.
    {"sparse_frames", -500, 1, 50000, 0, 2000, 1000, 0, 0, 60 * kSecond, 1300, 1500},
};

TEST(StampMapping, SyntheticSessions) {
    for (const Session& s : kSessions) {
        SCOPED_TRACE(s.name);
        const Outcome out = run(s);
        ASSERT_FALSE(out.errors.empty());
        EXPECT_EQ(out.inTheFuture, 0u);
        EXPECT_EQ(out.stepsBack, 0u);
        EXPECT_LE(quantile(out.errors, 0.99), s.p99Us);
        EXPECT_LE(quantile(out.errors, 1.0), s.maxUs);
        std::printf("%-38s median %5lld  99%% %5lld  max %5lld us\n", s.name, (long long)quantile(out.errors, 0.5),
                    (long long)quantile(out.errors, 0.99), (long long)quantile(out.errors, 1.0));
    }
}

// Before it has settled the mapping takes the first read's newest frame as
// stamped at the read, never later; each fresher read lowers it.
TEST(StampMapping, TheFirstReadIsNeverInTheFuture) {
    dualcan_stamp_mapping m;
    dualcan_stamp_mapping_init(&m);
    dualcan_stamp_mapping_read(&m, 5000000, 4000000);
    EXPECT_EQ(dualcan_stamp_mapping_host(&m, 4000000), 5000000u);
    EXPECT_FALSE(dualcan_stamp_mapping_settled(&m, 5000000 + DUALCAN_MAPPING_SETTLE_US - 1));
    EXPECT_TRUE(dualcan_stamp_mapping_settled(&m, 5000000 + DUALCAN_MAPPING_SETTLE_US));
    // A fresher read lowers the line at once.
    dualcan_stamp_mapping_read(&m, 5001000, 4001500);
    EXPECT_EQ(dualcan_stamp_mapping_host(&m, 4000000), 4999500u);
    // A later one that came later leaves it.
    dualcan_stamp_mapping_read(&m, 5003000, 4002000);
    EXPECT_EQ(dualcan_stamp_mapping_host(&m, 4002000), 5001500u);
}

}  // namespace
