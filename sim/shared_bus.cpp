#include "shared_bus.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "bit_timing.h"
#include "process_locks.h"
#include "protocol/wire_format.h"
#include "shared_memory.h"
#include "sim_clock.h"

namespace dualcan {
namespace sim {

namespace {
constexpr uint32_t BUS_MAGIC = 0x42534344u;  // "DCSB"
// Changes whenever BusData or the meaning of a field changes: processes of
// two versions never share a bus.
constexpr uint32_t BUS_VERSION = 3;
constexpr uint32_t RATE_SLOTS = 16;
constexpr uint64_t PRESENCE_STALE_NS = 1000000000ull;
constexpr uint32_t MAX_ATTACHED = 64;
constexpr size_t NAME_SIZE = 96;

// Bus time is booked per bit rate, so frames at different rates do not queue behind each other.
struct RateSlot {
    uint32_t bitRate;
    uint64_t busyUntilNs;
};

// One adapter channel as the others see it; it counts for acknowledgement only while its heartbeat
// is fresh.
struct Presence {
    uint32_t bitRate;  // 0: not on the bus
    uint32_t acknowledges;
    uint64_t heartbeatNs;
};

// Lives in shared memory: plain data only, every field under the bus lock.
struct BusData {
    uint32_t magic;
    uint32_t version;
    uint32_t layoutSize;
    // Number of frames published so far. Frame s sits at ring[s % BUS_RING_SIZE] until frame s +
    // BUS_RING_SIZE overwrites it.
    uint64_t head;
    RateSlot rates[RATE_SLOTS];
    Presence presence[BUS_ADAPTERS][BUS_CHANNELS];
    uint32_t ecuBitRate;
    uint64_t ecuHeartbeatNs;
    BusFrame ring[BUS_RING_SIZE];
};
}  // namespace

// This process's view of one bus.
struct BusRegion {
    SharedMemory memory;  // the BusData and the lock every process takes to change it
};

namespace {
struct Attached {
    char name[NAME_SIZE];
    char objectName[NAME_SIZE + 96];
    BusRegion region;
};
Attached attached[MAX_ATTACHED];  // entries stay put: callers keep pointers to their regions
uint32_t attachedCount = 0;
pthread_mutex_t attaching = PTHREAD_MUTEX_INITIALIZER;

// The bus's data, locked for as long as the guard lives. A holder that died
// mid-update left at most one garbled entry past head, never published.
class LockedBus {
public:
    explicit LockedBus(BusRegion& region) : memory_(region.memory) { lockSharedMemory(memory_); }
    ~LockedBus() { unlockSharedMemory(memory_); }
    LockedBus(const LockedBus&) = delete;
    LockedBus& operator=(const LockedBus&) = delete;
    BusData& data() { return *static_cast<BusData*>(memory_.bytes); }

private:
    SharedMemory& memory_;
};

// Only an all-zero header counts as blank. The size check also rejects a BusData laid out
// differently under the same version number. why is written only for a foreign object.
Layout inspect(const void* bytes, char* why, size_t whySize) {
    const auto* bus = static_cast<const BusData*>(bytes);
    if (bus->magic == 0 && bus->version == 0 && bus->layoutSize == 0) return Layout::Blank;
    if (bus->magic == BUS_MAGIC && bus->version == BUS_VERSION && bus->layoutSize == sizeof(BusData)) {
        return Layout::Ours;
    }
    if (bus->magic != BUS_MAGIC) std::snprintf(why, whySize, "is not a simulated bus");
    else std::snprintf(why, whySize, "is a bus of simulator version %u, this is version %u",
                       static_cast<unsigned>(bus->version), static_cast<unsigned>(BUS_VERSION));
    return Layout::Foreign;
}

void layOut(void* bytes) {
    // Zeroing leaves no frames published, all rates idle and no channel or ECU present, since rate
    // 0 and heartbeat 0 both mean absent.
    std::memset(bytes, 0, sizeof(BusData));
    auto* bus = static_cast<BusData*>(bytes);
    bus->layoutSize = sizeof(BusData);
    bus->version = BUS_VERSION;
    bus->magic = BUS_MAGIC;
}

// The lock objects that belong to a bus, removed with it.
void removeBusLocks(const char* objectName) {
    // These must match the suffixes given to tryExclusiveLock, such as "-ecus" in runEcus, or the
    // lock object outlives its bus.
    static const char* const SUFFIXES[] = {"-adapter0", "-adapter1", "-ecus"};
    for (const char* suffix : SUFFIXES) removeLockObject(objectName, suffix);
}

// The last process to leave each bus removes it: at exit, or when the
// library is unloaded.
struct LeaveAtExit {
    ~LeaveAtExit() {
        pthread_mutex_lock(&attaching);
        for (uint32_t i = 0; i < attachedCount; ++i) {
            leaveSharedMemory(attached[i].objectName, attached[i].region.memory, removeBusLocks);
        }
        pthread_mutex_unlock(&attaching);
    }
} leaveAtExit;

// With a heartbeat at 5.0 s, the member is present at 5.9 s and gone at 6.0 s, so a process that
// dies stops acknowledging within a second.
bool fresh(uint64_t heartbeatNs, uint64_t nowNs) {
    return heartbeatNs != 0 && nowNs - heartbeatNs < PRESENCE_STALE_NS;
}

RateSlot& rateSlot(BusData& bus, uint32_t bitRate, uint64_t nowNs) {
    RateSlot* idlest = &bus.rates[0];
    for (RateSlot& slot : bus.rates) {
        if (slot.bitRate == bitRate) return slot;
        if (slot.busyUntilNs < idlest->busyUntilNs) idlest = &slot;
    }
    // A rate not in use recently takes over the slot that has been idle longest.
    idlest->bitRate = bitRate;
    // The new rate must not inherit the old rate's backlog, so it can start at once.
    if (idlest->busyUntilNs > nowNs) idlest->busyUntilNs = nowNs;
    return *idlest;
}

// A sender number counts channels adapter by adapter, which lets the loop skip the sender's own
// channel: a controller cannot acknowledge itself. Likewise the ECUs' frames need an adapter
// channel, not another ECU.
bool acknowledged(const BusData& bus, uint32_t bitRate, uint8_t sender, uint64_t nowNs) {
    for (uint32_t a = 0; a < BUS_ADAPTERS; ++a) {
        for (uint32_t c = 0; c < BUS_CHANNELS; ++c) {
            const Presence& p = bus.presence[a][c];
            if (a * BUS_CHANNELS + c == sender || p.bitRate != bitRate || !p.acknowledges) continue;
            if (fresh(p.heartbeatNs, nowNs)) return true;
        }
    }
    return sender != SENDER_ECUS && bus.ecuBitRate == bitRate && fresh(bus.ecuHeartbeatNs, nowNs);
}
}  // namespace

// An empty suffix names the bus object itself. Appending a lock suffix to that name gives the same
// result as passing the suffix here, which removeBusLocks relies on.
void busObjectName(const char* name, const char* suffix, char* out, size_t size) {
    char user[80];
    userTag(user, sizeof(user));
    std::snprintf(out, size, "dualcan-sim-%s-%s%s", user, name, suffix);
}

// Returns the existing region when this process is already on the bus, and null with a reason in
// why on failure. Entries are not given back before exit, so MAX_ATTACHED limits the different
// buses a process uses over its lifetime.
BusRegion* attachBus(const char* name, char* why, size_t whySize) {
    pthread_mutex_lock(&attaching);
    BusRegion* found = nullptr;
    for (uint32_t i = 0; i < attachedCount && found == nullptr; ++i) {
        if (std::strncmp(attached[i].name, name, NAME_SIZE) == 0) found = &attached[i].region;
    }
    if (found == nullptr && attachedCount == MAX_ATTACHED) {
        std::snprintf(why, whySize, "this process is on %u simulated buses already", MAX_ATTACHED);
    }
    if (found == nullptr && attachedCount < MAX_ATTACHED) {
        Attached& entry = attached[attachedCount];
        busObjectName(name, "", entry.objectName, sizeof(entry.objectName));
        if (mapSharedMemory(entry.objectName, sizeof(BusData), inspect, layOut, entry.region.memory, why, whySize)) {
            std::snprintf(entry.name, NAME_SIZE, "%s", name);
            // Counted only after the mapping succeeded, so a failed attempt leaves the entry free
            // for the next call.
            ++attachedCount;
            found = &entry.region;
        }
    }
    pthread_mutex_unlock(&attaching);
    return found;
}

namespace {
uint64_t wireTimeNs(const BusFrame& f, uint32_t bitRate) {
    return frameTimeNs(bitRate, (f.word & DUALCAN_ID_EXTENDED) != 0, (f.info & DUALCAN_INFO_REMOTE) != 0, f.info & DUALCAN_INFO_LENGTH_MASK);
}

void append(BusData& bus, BusFrame* frames, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        frames[i].seq = bus.head;
        bus.ring[bus.head % BUS_RING_SIZE] = frames[i];
        ++bus.head;
    }
}
}  // namespace

// Returns the start of the last frame, not its end. Three 8-byte standard frames at 1 Mbit/s take
// 120 us each: starting at 0 they are stamped 0, 120 and 240 us, and 240 us is returned.
uint64_t stampBackToBack(BusFrame* frames, uint32_t n, uint32_t bitRate, uint64_t startNs) {
    uint64_t at = startNs;
    for (uint32_t k = 0; k < n; ++k) {
        frames[k].timeNs = at;
        if (k + 1 < n) at += wireTimeNs(frames[k], bitRate);
    }
    return at;
}

uint64_t scheduleFrames(BusRegion& region, BusFrame* frames, uint32_t n, uint32_t bitRate, uint64_t nowNs,
                        bool& acknowledgedBy) {
    acknowledgedBy = true;
    if (n == 0) return nowNs;
    uint64_t total = 0;
    for (uint32_t k = 0; k < n; ++k) total += wireTimeNs(frames[k], bitRate);
    LockedBus locked(region);
    BusData& bus = locked.data();
    RateSlot& slot = rateSlot(bus, bitRate, nowNs);
    const uint64_t start = slot.busyUntilNs > nowNs ? slot.busyUntilNs : nowNs;
    slot.busyUntilNs = start + total;
    const uint64_t last = stampBackToBack(frames, n, bitRate, start);
    for (uint32_t k = 0; k < n; ++k) frames[k].visibleNs = last;
    append(bus, frames, n);
    acknowledgedBy = acknowledged(bus, bitRate, frames[0].sender, nowNs);
    return last;
}

void publishStamped(BusRegion& region, BusFrame* frames, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) frames[k].visibleNs = frames[n - 1].timeNs;
    LockedBus locked(region);
    append(locked.data(), frames, n);
}

bool withdrawFrames(BusRegion& region, const BusFrame* frames, uint32_t n) {
    LockedBus locked(region);
    if (n == 0 || frames[0].visibleNs <= nowNs()) return false;  // one moment for the whole write
    BusData& bus = locked.data();
    for (uint32_t i = 0; i < n; ++i) {
        BusFrame& f = bus.ring[frames[i].seq % BUS_RING_SIZE];
        if (f.seq == frames[i].seq) f.flags |= BUS_FLAG_WITHDRAWN;
    }
    return true;
}

uint32_t collectFrames(BusRegion& region, uint64_t& cursor, BusFrame* out, uint32_t max, bool& lapped,
                       uint64_t nowNs) {
    LockedBus locked(region);
    BusData& bus = locked.data();
    lapped = false;
    if (cursor > bus.head) cursor = bus.head;  // a region re-created under us
    if (bus.head - cursor > BUS_RING_SIZE) {
        cursor = bus.head - BUS_RING_SIZE;
        lapped = true;
    }
    uint32_t n = 0;
    for (; n < max && cursor < bus.head; ++cursor) {
        const BusFrame& f = bus.ring[cursor % BUS_RING_SIZE];
        if (f.visibleNs > nowNs) break;  // not yet: what follows waits, so the ring's order holds
        if (!(f.flags & BUS_FLAG_WITHDRAWN)) out[n++] = f;
    }
    return n;
}

// A cursor set to this value sees only frames published afterwards.
uint64_t busHead(BusRegion& region) {
    LockedBus locked(region);
    return locked.data().head;
}

// Also stamps the heartbeat, so a channel can acknowledge at once. A bitRate of 0 takes it off the
// bus.
void setPresence(BusRegion& region, uint32_t adapter, uint32_t channel, uint32_t bitRate, bool acknowledges,
                 uint64_t nowNs) {
    if (adapter >= BUS_ADAPTERS || channel >= BUS_CHANNELS) return;
    LockedBus locked(region);
    BusData& bus = locked.data();
    Presence& p = bus.presence[adapter][channel];
    p.bitRate = bitRate;
    p.acknowledges = acknowledges ? 1 : 0;
    p.heartbeatNs = nowNs;
}

void presenceHeartbeat(BusRegion& region, uint32_t adapter, uint64_t nowNs) {
    if (adapter >= BUS_ADAPTERS) return;
    LockedBus locked(region);
    BusData& bus = locked.data();
    // Renewing channels that are off the bus is harmless: their rate 0 matches no sender's rate.
    for (Presence& p : bus.presence[adapter]) p.heartbeatNs = nowNs;
}

// All ECUs share this one rate and heartbeat, so they appear and go stale together.
void ecuHeartbeat(BusRegion& region, uint32_t bitRate, uint64_t nowNs) {
    LockedBus locked(region);
    BusData& bus = locked.data();
    bus.ecuBitRate = bitRate;
    bus.ecuHeartbeatNs = nowNs;
}

}  // namespace sim
}  // namespace dualcan
