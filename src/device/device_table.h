// The static table of device slots and the per-channel state they hold.
#pragma once

#include <atomic>
#include <cstdint>

#include "dualcan.h"
#include "device/frame_ring.h"
#include "device/receiver_wakeups.h"
#include "device/worker_gate.h"

namespace dualcan {

constexpr uint32_t MAX_DEVICES = 16;
constexpr uint32_t LOAD_COUNTER_MAX = 0xFFFFFF;

// Adds n, holding at LOAD_COUNTER_MAX; one atomic read-modify-write.
inline void saturatingAdd(std::atomic<uint32_t>& counter, uint32_t n) {
    uint32_t v = counter.load(std::memory_order_relaxed);
    while (n != 0 && v < LOAD_COUNTER_MAX &&
           !counter.compare_exchange_weak(v, LOAD_COUNTER_MAX - v > n ? v + n : LOAD_COUNTER_MAX,
                                          std::memory_order_relaxed)) {
    }
}

inline void saturatingIncrement(std::atomic<uint32_t>& counter) { saturatingAdd(counter, 1); }

// ErrorInfo as the library keeps it: code bits 0x01-0x80 and the detail
// bytes are written by the worker, the other code bits by application threads.
struct ChannelErrors {
    std::atomic<uint32_t> code{0};
    std::atomic<uint8_t> detail[4]{};

    void setBits(uint32_t bits) { code.fetch_or(bits, std::memory_order_relaxed); }
    void clearBits(uint32_t bits) { code.fetch_and(~bits, std::memory_order_relaxed); }
    void clearAll() {
        code.store(0, std::memory_order_relaxed);
        for (auto& d : detail) d.store(0, std::memory_order_relaxed);
    }
};

// RangeFilter as the library keeps it, each field read and written whole.
struct RangeSettings {
    std::atomic<uint32_t> extendedFormat{0};
    std::atomic<uint32_t> firstId{0};
    std::atomic<uint32_t> lastId{0};
};

struct ChannelState {
    // Written by application threads; the filter fields are read by the
    // worker, each whole, so a frame judged during a change may mix old and new.
    InitConfig config{};
    std::atomic<uint8_t> filterMode{0};
    std::atomic<uint32_t> mustBeOne{0};
    std::atomic<uint32_t> mustBeZero{0};
    RangeSettings range;
    std::atomic<bool> rangeEnabled{false};
    std::atomic<uint32_t> timingCode{0};
    std::atomic<uint32_t> frameCapacity{0};
    // Counted by the worker (received) and application threads (sent).
    std::atomic<uint32_t> loadCounter{0};
    std::atomic<uint32_t> lastLoadTick{0};
    ChannelErrors errorInfo;
    std::atomic<bool> statusBit5{false};  // worker only writes
    std::atomic<bool> started{false};     // application threads and removal event
    // Frames the worker could not push because the ring was full.
    std::atomic<uint32_t> droppedFrames{0};
    FrameRing ring;
};

// The link flag, with the number of the open it belongs to in the same word
// (bit 0 the flag, the rest counts opens). A read or write that began before
// a re-open and fails after it must not take the new session down, so a
// failure clears the flag only if the word is still what it was when the
// operation began. Written by the worker, application threads and the
// removal event.
class LinkFlag {
public:
    using Snapshot = uint32_t;

    bool load(std::memory_order order = std::memory_order_relaxed) const { return word_.load(order) & UP; }
    operator bool() const { return load(); }
    void store(bool up, std::memory_order order = std::memory_order_relaxed) {
        if (up) {
            word_.fetch_or(UP, order);
        } else {
            word_.fetch_and(~UP, order);
        }
    }
    LinkFlag& operator=(bool up) {
        store(up);
        return *this;
    }

    // Clears the flag and starts the next session; at the start of an open.
    void beginSession() {
        uint32_t w = word_.load(std::memory_order_relaxed);
        while (!word_.compare_exchange_weak(w, (w & ~UP) + SESSION, std::memory_order_relaxed)) {
        }
    }
    // Taken before a read or write; handed to failed() if it fails.
    Snapshot snapshot() const { return word_.load(std::memory_order_relaxed); }
    void failed(Snapshot before) {
        if (before & UP) word_.compare_exchange_strong(before, before & ~UP, std::memory_order_relaxed);
    }

private:
    static constexpr uint32_t UP = 1;
    static constexpr uint32_t SESSION = 2;
    std::atomic<uint32_t> word_{0};
};

struct DeviceSlot {
    std::atomic<uint32_t> usbIndex{0};
    LinkFlag linkUp;
    std::atomic<bool> ready{false};  // set by the worker with release
    std::atomic<bool> stateBit0{false};
    std::atomic<bool> stateBit1{false};
    std::atomic<uint8_t> identity[16]{};  // worker writes, info calls read
    uint64_t clockUs = 0;                 // worker only
    ReceiverWakeups receivers;            // threads waiting in VCI_Receive, any thread wakes them
    WorkerGate workerGate;                // opened by each open, closed by close
    std::atomic<bool> workerStarted{false};
    std::atomic<bool> stopRequested{false};  // set once, when the library unloads
    ChannelState channels[2];
};

// The one device table: zero at load, never freed.
DeviceSlot* deviceTable();

inline DeviceSlot* deviceSlot(uint32_t deviceIndex) {
    return deviceIndex < MAX_DEVICES ? &deviceTable()[deviceIndex] : nullptr;
}

}  // namespace dualcan
