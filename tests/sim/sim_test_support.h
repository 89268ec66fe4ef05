// What the simulator tests share: packet builders, an uplink reader that
// decodes records with the record codec and stamps them the way the driver
// does in scheme "5", and a fixture that puts each test on a bus of its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/host_library.h"
#include "protocol/record_codec.h"
#include "protocol/wire_format.h"
#include "sim_control.h"

namespace simtest {

using namespace dualcan;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

inline void* const INVALID_HANDLE = HOST_INVALID_HANDLE;

// Timing words of DUALCAN_CMD_SET_TIMING: table rows, and the register-pair form.
constexpr uint32_t TIMING_1M = 0;
constexpr uint32_t TIMING_500K = 3;
constexpr uint32_t TIMING_250K = 5;
constexpr uint32_t TIMING_125K = 7;
constexpr uint32_t TIMING_5K = 14;
constexpr uint32_t registerTiming(uint8_t btr0, uint8_t btr1) {
    return 0x40000000u | uint32_t{btr0} << 16 | 0xC000u | btr1;
}

constexpr uint32_t MODE_NORMAL = 0;
constexpr uint32_t MODE_LISTEN_ONLY = 2;
constexpr uint32_t MODE_SELF_TEST = 4;

struct TxFrame {
    uint32_t word;
    uint8_t info;
    std::vector<uint8_t> data;
};

inline Bytes commandPacket(uint32_t apiChannel, uint32_t code, uint32_t first = 0, uint32_t second = 0) {
    Bytes p(DUALCAN_COMMAND_PACKET_SIZE, 0);
    p[0] = DUALCAN_HEADER_COMMAND | 1 | (apiChannel == 1 ? DUALCAN_HEADER_CHANNEL_2 : 0);
    storeLe32(&p[1 + DUALCAN_WIRE_WORD], code);
    p[1 + DUALCAN_WIRE_INFO] = DUALCAN_COMMAND_INFO;
    storeLe32(&p[1 + DUALCAN_WIRE_DATA], first);
    storeLe32(&p[1 + DUALCAN_WIRE_DATA + 4], second);
    return p;
}

inline Bytes framePacket(uint32_t apiChannel, const std::vector<TxFrame>& frames) {
    Bytes p(1 + frames.size() * DUALCAN_WIRE_FRAME_SIZE, 0);
    p[0] = static_cast<uint8_t>(frames.size() | (apiChannel == 1 ? DUALCAN_HEADER_CHANNEL_2 : 0));
    for (size_t k = 0; k < frames.size(); ++k) {
        uint8_t* w = &p[1 + k * DUALCAN_WIRE_FRAME_SIZE];
        storeLe32(w + DUALCAN_WIRE_WORD, frames[k].word);
        w[DUALCAN_WIRE_INFO] = frames[k].info;
        for (size_t i = 0; i < frames[k].data.size() && i < 8; ++i) w[DUALCAN_WIRE_DATA + i] = frames[k].data[i];
    }
    return p;
}

inline int writeBytes(uint32_t index, Bytes bytes) {
    uint32_t length = static_cast<uint32_t>(bytes.size());
    return CH375WriteData(index, bytes.data(), &length);
}

// DUALCAN_CMD_SET_MODE then DUALCAN_CMD_SET_TIMING: what starts a channel.
inline void startChannel(uint32_t index, uint32_t apiChannel, uint32_t timing, uint32_t mode = MODE_NORMAL) {
    ASSERT_EQ(1, writeBytes(index, commandPacket(apiChannel, DUALCAN_CMD_SET_MODE, mode, 0x21)));
    ASSERT_EQ(1, writeBytes(index, commandPacket(apiChannel, DUALCAN_CMD_SET_TIMING, timing, 0)));
}

inline bool openWithUpload(uint32_t index) {
    if (CH375OpenDevice(index) == INVALID_HANDLE) return false;
    CH375SetBufUpload(index, 1);
    return true;
}

struct Record {
    uint32_t word;
    uint8_t info;
    uint8_t data[8];
    int channel;     // 1 or 2 from the marker bits, 0 for none
    uint32_t t;      // the 21-bit time field
    uint64_t stamp;  // as the driver computes it in the offset scheme
};

// Decodes reads of one adapter and stamps records as the driver does in
// scheme "5": clock from the last time base, plus the time field.
class Uplink {
public:
    explicit Uplink(uint32_t index) : index_(index) {}

    // One read; false when the read failed.
    bool readOnce(std::vector<Record>& out) {
        uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
        uint32_t length = DUALCAN_UPLINK_READ_SIZE;
        if (CH375ReadData(index_, buffer, &length) == 0) return false;
        EXPECT_EQ(0u, length % DUALCAN_UPLINK_RECORD_SIZE);
        for (uint32_t off = 0; off + DUALCAN_UPLINK_RECORD_SIZE <= length; off += DUALCAN_UPLINK_RECORD_SIZE) {
            out.push_back(decode(buffer + off));
        }
        return true;
    }

    // Reads for ms milliseconds, or until `enough` records satisfy `wanted`.
    template <typename Pred>
    std::vector<Record> readFor(int ms, Pred wanted, size_t enough = SIZE_MAX) {
        std::vector<Record> all;
        size_t matching = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end && matching < enough) {
            const size_t before = all.size();
            if (!readOnce(all)) break;
            for (size_t i = before; i < all.size(); ++i) matching += wanted(all[i]) ? 1 : 0;
            if (all.size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return all;
    }

    std::vector<Record> readFor(int ms) {
        return readFor(ms, [](const Record&) { return false; });
    }

    uint64_t clockUs() const { return clockUs_; }

private:
    Record decode(const uint8_t* r) {
        Record rec{};
        rec.word = loadLe32(r + DUALCAN_UPLINK_WORD);
        rec.info = r[DUALCAN_UPLINK_INFO];
        for (int i = 0; i < 8; ++i) rec.data[i] = r[DUALCAN_UPLINK_DATA + i];
        rec.channel = recordChannel(r);
        rec.t = recordTimeField(r);
        if (rec.channel == 1 && rec.word == DUALCAN_MSG_TIME_BASE) {
            clockUs_ = timeBaseUs(rec.data);
            rec.stamp = clockUs_;
        } else {
            rec.stamp = clockUs_ + rec.t;
        }
        return rec;
    }

    uint32_t index_;
    uint64_t clockUs_ = 0;
};

inline bool isData(const Record& r) { return (r.word & DUALCAN_ID_DEVICE_MESSAGE) == 0; }

inline std::vector<Record> dataOnly(const std::vector<Record>& all) {
    std::vector<Record> out;
    for (const Record& r : all) {
        if (isData(r)) out.push_back(r);
    }
    return out;
}

inline std::string uniqueBusName() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name.substr(0, 40) + "." + std::to_string(getpid());
}

inline void removeBusObjects(const std::string& bus) {
    const std::string base = "/dualcan-sim-" + std::to_string(getuid()) + "-" + bus;
    for (const char* suffix : {"", "-adapter0", "-adapter1", "-ecus"}) shm_unlink((base + suffix).c_str());
}

// Each test on a bus of its own, with the ECUs off unless it turns them on.
class SimBusTest : public testing::Test {
protected:
    void SetUp() override {
        bus_ = uniqueBusName();
        setenv("DUALCAN_SIM_BUS", bus_.c_str(), 1);
        setenv("DUALCAN_SIM_ECUS", "0", 1);
    }
    void TearDown() override {
        CH375CloseDevice(0);
        CH375CloseDevice(1);
        removeBusObjects(bus_);
    }
    std::string bus_;
};

}  // namespace simtest
