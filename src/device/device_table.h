// The static table of device slots and the per-channel state they hold.
#pragma once

#include <atomic>
#include <cstdint>

#include "dualcan.h"
#include "device/frame_ring.h"
#include "device/receiver_wakeups.h"
#include "device/worker_gate.h"

namespace dualcan {

constexpr uint32_t MAX_DEVICES = DUALCAN_MAX_DEVICES;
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
struct ErrorInfoWords {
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
    std::atomic<uint8_t> workMode{0};  // of the last VCI_InitCAN, for VCI_StartCAN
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
    ErrorInfoWords errorInfo;
    std::atomic<bool> statusBit5{false};  // worker only writes
    std::atomic<bool> started{false};     // application threads and removal event
    // Frames the worker could not push because the ring was full.
    std::atomic<uint32_t> droppedFrames{0};
    FrameRing ring;
};

// The link flag, with the number of the open it belongs to in the same word
// (bit 0 the flag, the rest counts opens). A read, write or close that began
// in one session must never act on a later one: a failure clears the flag
// only if the word is still what it was when the operation began, and a
// close ends only its own session. Written by the worker, application
// threads and the removal event.
class LinkFlag {
public:
    using Snapshot = uint32_t;

    bool load(std::memory_order order = std::memory_order_relaxed) const { return word_.load(order) & UP; }
    operator bool() const { return load(); }

    // Clears the flag and starts the next session; at the start of an open.
    // Returns the new session's number.
    uint32_t beginSession() {
        uint32_t w = word_.load(std::memory_order_relaxed);
        uint32_t next;
        do {
            next = (w & ~UP) + SESSION;
            if (next == 0) next = SESSION;  // 0 names no session
        } while (!word_.compare_exchange_weak(w, next, std::memory_order_seq_cst));
        return next;
    }
    // Raises the flag if session is still the current one.
    bool raise(uint32_t session) {
        uint32_t w = session;
        return word_.compare_exchange_strong(w, session | UP, std::memory_order_seq_cst);
    }
    // Drops the flag if it belongs to session; a later session is left alone.
    void end(uint32_t session) {
        uint32_t w = session | UP;
        word_.compare_exchange_strong(w, session, std::memory_order_seq_cst);
    }
    // Taken before a read or write; handed to failed() if it fails. A
    // failure ends the session it began in, also when that session's link
    // came up while the operation was under way.
    Snapshot snapshot() const { return word_.load(std::memory_order_seq_cst); }
    void failed(Snapshot before) { end(sessionOf(before)); }
    static uint32_t sessionOf(Snapshot s) { return s & ~UP; }
    static bool upIn(Snapshot s) { return s & UP; }

private:
    static constexpr uint32_t UP = 1;
    static constexpr uint32_t SESSION = 2;
    std::atomic<uint32_t> word_{0};
};

// A flag that application threads take, one at a time, around an open or a
// close of one slot; waiting costs a 1 ms sleep a turn, next to the pauses
// of an open (170 ms at least, src/api/adapter_waits.h). Not used on any frame path nor by the removal event.
class SlotLock {
public:
    bool tryLock() {
        bool expected = false;
        return held_.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

struct DeviceSlot {
    std::atomic<uint32_t> usbIndex{0};
    LinkFlag linkUp;
    std::atomic<bool> ready{false};  // set by the worker with release
    std::atomic<bool> stateBit0{false};
    std::atomic<bool> stateBit1{false};
    std::atomic<uint8_t> identity[16]{};  // worker writes, info calls read
    uint64_t clockUs = 0;                 // worker only
    // The session whose adapter is open at the USB level (its CH375OpenDevice
    // succeeded and no release ran since), 0 for none. Whoever takes it from
    // that session to 0 runs the release, so each session is released once.
    std::atomic<uint32_t> usbSession{0};
    SlotLock openLock;  // serialises VCI_OpenDevice and VCI_CloseDevice
    ReceiverWakeups receivers;            // threads waiting in VCI_Receive, any thread wakes them
    WorkerGate workerGate;                // opened by each open, closed by close
    std::atomic<bool> workerStarted{false};
    std::atomic<bool> stopRequested{false};  // set once, when the library unloads
    ChannelState channels[2];
};

// Every path that takes a slot's link down goes through one of these three,
// which wake the slot's receivers: none may sleep until its limit on a dead link.
inline uint32_t beginLinkSession(DeviceSlot& slot) {
    const uint32_t session = slot.linkUp.beginSession();
    slot.receivers.linkWentDown();
    return session;
}
inline void endLink(DeviceSlot& slot, uint32_t session) {
    slot.linkUp.end(session);
    slot.receivers.linkWentDown();
}
inline void linkFailed(DeviceSlot& slot, LinkFlag::Snapshot before) {
    slot.linkUp.failed(before);
    slot.receivers.linkWentDown();
}

// The one device table: zero at load, never freed.
DeviceSlot* deviceTable();

inline DeviceSlot* deviceSlot(uint32_t deviceIndex) {
    return deviceIndex < MAX_DEVICES ? &deviceTable()[deviceIndex] : nullptr;
}

}  // namespace dualcan
