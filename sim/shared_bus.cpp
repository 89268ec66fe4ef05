#include "shared_bus.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dualcan {
namespace sim {

namespace {
constexpr uint32_t BUS_MAGIC = 0x42534344u;  // "DCSB"
constexpr uint32_t RATE_SLOTS = 16;
constexpr uint64_t PRESENCE_STALE_NS = 1000000000ull;
constexpr uint32_t MAX_ATTACHED = 64;
constexpr size_t NAME_SIZE = 96;

struct RateSlot {
    uint32_t bitRate;
    uint64_t busyUntilNs;
};

struct Presence {
    uint32_t bitRate;  // 0: not on the bus
    uint32_t acknowledges;
    uint64_t heartbeatNs;
};
}  // namespace

// Lives in shared memory: plain data only, every field under `lock`.
struct BusRegion {
    uint32_t magic;
    uint32_t layoutSize;
    pthread_mutex_t lock;  // robust and process-shared: a dead holder does not block the bus
    uint64_t head;
    RateSlot rates[RATE_SLOTS];
    Presence presence[BUS_ADAPTERS][BUS_CHANNELS];
    uint32_t ecuBitRate;
    uint64_t ecuHeartbeatNs;
    BusFrame ring[BUS_RING_SIZE];
};

namespace {
struct Attached {
    char name[NAME_SIZE];
    BusRegion* region;
};
Attached attached[MAX_ATTACHED];
uint32_t attachedCount = 0;
pthread_mutex_t attaching = PTHREAD_MUTEX_INITIALIZER;

class BusLock {
public:
    explicit BusLock(BusRegion& bus) : bus_(bus) {
        // The previous holder died mid-update: its half-written frame is at
        // most one garbled entry past head, never published.
        if (pthread_mutex_lock(&bus_.lock) == EOWNERDEAD) pthread_mutex_consistent(&bus_.lock);
    }
    ~BusLock() { pthread_mutex_unlock(&bus_.lock); }
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;

private:
    BusRegion& bus_;
};

bool initRegion(BusRegion* bus) {
    std::memset(static_cast<void*>(bus), 0, sizeof(BusRegion));
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    const int rc = pthread_mutex_init(&bus->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) return false;
    bus->layoutSize = sizeof(BusRegion);
    bus->magic = BUS_MAGIC;
    return true;
}

// Opens or creates the region; the flock on it keeps two first users from
// both initialising it.
BusRegion* mapRegion(const char* objectName) {
    const int fd = shm_open(objectName, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    BusRegion* bus = nullptr;
    if (flock(fd, LOCK_EX) == 0) {
        struct stat st {};
        const bool sized = fstat(fd, &st) == 0 &&
                           (st.st_size == static_cast<off_t>(sizeof(BusRegion)) ||
                            ftruncate(fd, sizeof(BusRegion)) == 0);
        void* p = sized ? mmap(nullptr, sizeof(BusRegion), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                        : MAP_FAILED;
        if (p != MAP_FAILED) {
            bus = static_cast<BusRegion*>(p);
            if ((bus->magic != BUS_MAGIC || bus->layoutSize != sizeof(BusRegion)) && !initRegion(bus)) {
                munmap(p, sizeof(BusRegion));
                bus = nullptr;
            }
        }
        flock(fd, LOCK_UN);
    }
    close(fd);
    return bus;
}

bool fresh(uint64_t heartbeatNs, uint64_t nowNs) {
    return heartbeatNs != 0 && nowNs - heartbeatNs < PRESENCE_STALE_NS;
}

RateSlot& rateSlot(BusRegion& bus, uint32_t bitRate, uint64_t nowNs) {
    RateSlot* idlest = &bus.rates[0];
    for (RateSlot& slot : bus.rates) {
        if (slot.bitRate == bitRate) return slot;
        if (slot.busyUntilNs < idlest->busyUntilNs) idlest = &slot;
    }
    // A rate not in use recently takes over the slot that has been idle longest.
    idlest->bitRate = bitRate;
    if (idlest->busyUntilNs > nowNs) idlest->busyUntilNs = nowNs;
    return *idlest;
}

bool acknowledged(const BusRegion& bus, uint32_t bitRate, uint8_t sender, uint64_t nowNs) {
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

void busObjectName(const char* name, const char* suffix, char* out, size_t size) {
    std::snprintf(out, size, "/dualcan-sim-%u-%s%s", static_cast<unsigned>(getuid()), name, suffix);
}

BusRegion* attachBus(const char* name) {
    pthread_mutex_lock(&attaching);
    BusRegion* found = nullptr;
    for (uint32_t i = 0; i < attachedCount && found == nullptr; ++i) {
        if (std::strncmp(attached[i].name, name, NAME_SIZE) == 0) found = attached[i].region;
    }
    if (found == nullptr && attachedCount < MAX_ATTACHED) {
        char objectName[NAME_SIZE + 32];
        busObjectName(name, "", objectName, sizeof(objectName));
        found = mapRegion(objectName);
        if (found != nullptr) {
            std::snprintf(attached[attachedCount].name, NAME_SIZE, "%s", name);
            attached[attachedCount].region = found;
            ++attachedCount;
        }
    }
    pthread_mutex_unlock(&attaching);
    return found;
}

uint64_t reserveBusTime(BusRegion& bus, uint32_t bitRate, uint32_t n, uint64_t nowNs) {
    const uint64_t frameNs = 125000000000ull / bitRate;
    BusLock guard(bus);
    RateSlot& slot = rateSlot(bus, bitRate, nowNs);
    const uint64_t start = slot.busyUntilNs > nowNs ? slot.busyUntilNs : nowNs;
    slot.busyUntilNs = start + n * frameNs;
    return start;
}

bool publishFrames(BusRegion& bus, BusFrame* frames, uint32_t n, uint64_t nowNs) {
    if (n == 0) return true;
    BusLock guard(bus);
    for (uint32_t i = 0; i < n; ++i) {
        frames[i].seq = bus.head;
        bus.ring[bus.head % BUS_RING_SIZE] = frames[i];
        ++bus.head;
    }
    if (frames[0].flags & BUS_FLAG_LOOPBACK) return true;
    return acknowledged(bus, frames[0].bitRate, frames[0].sender, nowNs);
}

uint32_t collectFrames(BusRegion& bus, uint64_t& cursor, BusFrame* out, uint32_t max, bool& lapped) {
    BusLock guard(bus);
    lapped = false;
    if (cursor > bus.head) cursor = bus.head;  // a region re-created under us
    if (bus.head - cursor > BUS_RING_SIZE) {
        cursor = bus.head - BUS_RING_SIZE;
        lapped = true;
    }
    uint32_t n = 0;
    for (; n < max && cursor < bus.head; ++n, ++cursor) out[n] = bus.ring[cursor % BUS_RING_SIZE];
    return n;
}

uint64_t busHead(BusRegion& bus) {
    BusLock guard(bus);
    return bus.head;
}

void setPresence(BusRegion& bus, uint32_t adapter, uint32_t channel, uint32_t bitRate, bool acknowledges,
                 uint64_t nowNs) {
    if (adapter >= BUS_ADAPTERS || channel >= BUS_CHANNELS) return;
    BusLock guard(bus);
    Presence& p = bus.presence[adapter][channel];
    p.bitRate = bitRate;
    p.acknowledges = acknowledges ? 1 : 0;
    p.heartbeatNs = nowNs;
}

void presenceHeartbeat(BusRegion& bus, uint32_t adapter, uint64_t nowNs) {
    if (adapter >= BUS_ADAPTERS) return;
    BusLock guard(bus);
    for (Presence& p : bus.presence[adapter]) p.heartbeatNs = nowNs;
}

void ecuHeartbeat(BusRegion& bus, uint32_t bitRate, uint64_t nowNs) {
    BusLock guard(bus);
    bus.ecuBitRate = bitRate;
    bus.ecuHeartbeatNs = nowNs;
}

}  // namespace sim
}  // namespace dualcan
