// Helpers shared by the end-to-end tests of the exported functions.
#pragma once

#include <gtest/gtest.h>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dualcan.h"
#include "fake_host.h"
#include "support/uplink_records.h"

namespace api_test {

using testing_support::Record;
using testing_support::uplinkBytes;
using testing_support::uplinkRecord;

constexpr uint32_t DEVICE_TYPE = 4;

// Packet and record layouts as the adapter sees them.
constexpr uint32_t MSG_IDENTITY_LOW = 0x40000086u;
constexpr uint32_t MSG_STATE = 0x4000008Bu;
constexpr uint32_t MSG_STATUS = 0x40000101u;
constexpr uint32_t MSG_TIME_BASE = 0x40002000u;
constexpr uint32_t MSG_DETAIL_A = 0x40001009u;
constexpr uint32_t MSG_DETAIL_B = 0x4000100Au;
constexpr uint32_t EXTENDED = 0x20000000u;

using Bytes = std::vector<uint8_t>;

// Command packet bytes: header, code (little-endian), 8, payload.
inline Bytes commandPacket(uint8_t header, uint32_t code, const std::array<uint8_t, 8>& payload = {}) {
    Bytes p{header, uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16), uint8_t(code >> 24), 8};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// A data record of wire channel 1 or 2 with the given time field.
inline Record dataRecord(uint32_t word, int channel, uint32_t timeField = 0, uint8_t info = 8,
                         const std::array<uint8_t, 8>& data = {1, 2, 3, 4, 5, 6, 7, 8}) {
    return uplinkRecord(word, info, data, channel, timeField);
}

inline Record messageRecord(uint32_t word, int channel, const std::array<uint8_t, 8>& data) {
    return uplinkRecord(word, 8, data, channel, 0);
}

inline std::array<uint8_t, 8> u32Pair(uint32_t first, uint32_t second) {
    std::array<uint8_t, 8> a{};
    for (int i = 0; i < 4; ++i) {
        a[i] = uint8_t(first >> (8 * i));
        a[4 + i] = uint8_t(second >> (8 * i));
    }
    return a;
}

// Queues one read and waits until the worker has dispatched it.
inline void deliver(uint32_t index, const Bytes& bytes) {
    fakeQueueUplink(index, bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(fakeWaitDrained(index, 2000));
}

inline void deliver(uint32_t index, std::initializer_list<Record> records) {
    deliver(index, uplinkBytes(records));
}

inline void openOk(uint32_t index) { ASSERT_EQ(VCI_OpenDevice(DEVICE_TYPE, index, 0), 1u); }

// The fake answers one numbered request per arming; arm it again for another open.
inline void reopenOk(uint32_t index) {
    fakeSetAnswer(index, 1, 0x03);
    openOk(index);
}

inline ErrorInfo readErr(uint32_t index, uint32_t channel) {
    ErrorInfo info{};
    EXPECT_EQ(VCI_ReadErrInfo(DEVICE_TYPE, index, channel, &info), 1u);
    return info;
}

// Calls recorded by the fake as "Name(index,argument)".
inline std::vector<std::string> callList() {
    std::vector<std::string> out;
    for (const FakeCall& c : fakeCalls()) {
        out.push_back(c.name + "(" + std::to_string(c.index) + "," + std::to_string(c.argument) + ")");
    }
    return out;
}

inline size_t countCalls(const std::string& name) {
    size_t n = 0;
    for (const FakeCall& c : fakeCalls()) n += c.name == name;
    return n;
}

inline std::vector<uint8_t> headers(const std::vector<Bytes>& packets) {
    std::vector<uint8_t> out;
    for (const Bytes& p : packets) out.push_back(p.at(0));
    return out;
}

inline uint32_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Threads of this process, from /proc/self/task (Windows: a thread snapshot).
inline size_t threadCount() {
    size_t n = 0;
#if defined(_WIN32)
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        n += entry.th32OwnerProcessID == GetCurrentProcessId();
    }
    CloseHandle(snapshot);
#else
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
#endif
    return n;
}

}  // namespace api_test
