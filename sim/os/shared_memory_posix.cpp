// A POSIX shared-memory object, /<name> under /dev/shm, with a robust
// process-shared mutex at its start and the caller's bytes after it.
//
// Every process that uses the object holds a shared flock on it. Laying it
// out, and removing it, take the exclusive flock without waiting, which only
// a sole user gets: two first users never both lay it out, and the process
// that leaves last removes the name. A process that finds the object
// unlinked once it holds its lock starts over with a new one.
#include "shared_memory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dualcan {
namespace sim {

namespace {
// The mutex, padded so that the caller's bytes start on a cache line.
constexpr size_t HEADER_SIZE = (sizeof(pthread_mutex_t) + 63) / 64 * 64;
constexpr int ATTACH_ATTEMPTS = 4000;  // about 4 s of others laying out or leaving

bool initLock(pthread_mutex_t* lock) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    const int rc = pthread_mutex_init(lock, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0;
}

bool unlinked(int fd) {
    struct stat st {};
    return fstat(fd, &st) != 0 || st.st_nlink == 0;
}

void pause1ms() {
    timespec t{0, 1000000};
    nanosleep(&t, nullptr);
}

enum class Attach { Done, Retry, Refused };

struct Request {
    const char* path;
    size_t size;
    InspectLayout inspect;
    void (*layOut)(void*);
    char* why;
    size_t whySize;
};

Attach fail(const Request& r, const char* problem) {
    std::snprintf(r.why, r.whySize, "%s: %s", r.path, problem);
    return Attach::Refused;
}

// One attempt, with a shared flock on fd taken and the object still linked.
Attach attachShared(int fd, const Request& r, SharedMemory& out) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(r, std::strerror(errno));
    if (st.st_uid != getuid()) {
        std::snprintf(r.why, r.whySize, "%s belongs to user %u, not to this user (%u)", r.path,
                      static_cast<unsigned>(st.st_uid), static_cast<unsigned>(getuid()));
        return Attach::Refused;
    }
    const size_t total = HEADER_SIZE + r.size;
    const bool empty = st.st_size == 0;
    if (empty) fchmod(fd, 0600);  // whatever the umask left of a new one
    if (!empty && (st.st_mode & 07777) != 0600) {
        std::snprintf(r.why, r.whySize, "%s has mode %04o, not 0600", r.path, static_cast<unsigned>(st.st_mode & 07777));
        return Attach::Refused;
    }
    if (!empty && st.st_size != static_cast<off_t>(total)) {
        std::snprintf(r.why, r.whySize, "%s has %lld bytes, not the %zu of this simulator's bus", r.path,
                      static_cast<long long>(st.st_size), total);
        return Attach::Refused;
    }
    if (empty && ftruncate(fd, static_cast<off_t>(total)) != 0) return fail(r, std::strerror(errno));
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return fail(r, std::strerror(errno));
    auto* lock = static_cast<pthread_mutex_t*>(p);
    void* bytes = static_cast<char*>(p) + HEADER_SIZE;
    char difference[160] = "";
    Layout layout = r.inspect(bytes, difference, sizeof(difference));
    if (layout == Layout::Blank) {
        // Only a sole user lays it out; the others wait for it.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || unlinked(fd)) {
            munmap(p, total);
            return Attach::Retry;
        }
        layout = r.inspect(bytes, difference, sizeof(difference));
        if (layout == Layout::Blank && initLock(lock)) {
            r.layOut(bytes);
            layout = Layout::Ours;
        }
        // Not atomic: a last user may remove the name between the two
        // locks, which the check after it sees.
        if (flock(fd, LOCK_SH) != 0 || unlinked(fd)) {
            munmap(p, total);
            return Attach::Retry;
        }
    }
    if (layout != Layout::Ours) {
        if (layout == Layout::Foreign) std::snprintf(r.why, r.whySize, "%s %s", r.path, difference);
        else std::snprintf(r.why, r.whySize, "%s: its lock cannot be set up", r.path);
        munmap(p, total);
        return Attach::Refused;
    }
    out.bytes = bytes;
    out.lock = lock;
    out.handle = fd;
    out.owner = getpid();
    return Attach::Done;
}
}  // namespace

bool mapSharedMemory(const char* name, size_t size, InspectLayout inspect, void (*layOut)(void* bytes),
                     SharedMemory& out, char* why, size_t whySize) {
    char objectName[160];
    std::snprintf(objectName, sizeof(objectName), "/%s", name);
    char path[176];
    std::snprintf(path, sizeof(path), "/dev/shm/%s", name);
    const Request request{path, size, inspect, layOut, why, whySize};
    for (int attempt = 0; attempt < ATTACH_ATTEMPTS; ++attempt) {
        const int fd = shm_open(objectName, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            fail(request, std::strerror(errno));
            return false;
        }
        Attach result = Attach::Retry;
        if (flock(fd, LOCK_SH) != 0) {
            result = fail(request, std::strerror(errno));
        } else if (!unlinked(fd)) {
            result = attachShared(fd, request, out);
        }
        if (result == Attach::Done) return true;
        close(fd);
        if (result == Attach::Refused) return false;
        if (attempt % 2 == 1) pause1ms();
        else sched_yield();
    }
    std::snprintf(why, whySize, "%s is being laid out or removed by another process for too long", path);
    return false;
}

void leaveSharedMemory(const char* name, SharedMemory& memory, void (*removeWithIt)(const char* name)) {
    const int fd = static_cast<int>(memory.handle);
    // The flock belongs to the descriptor, which a forked child shares: its
    // exclusive lock would succeed while the parent still uses the object.
    if (fd < 0 || memory.owner != getpid()) return;
    memory.handle = -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && !unlinked(fd)) {
        char objectName[160];
        std::snprintf(objectName, sizeof(objectName), "/%s", name);
        if (shm_unlink(objectName) == 0) removeWithIt(name);
    }
    close(fd);  // drops the lock: a process waiting to attach finds the object unlinked
}

void lockSharedMemory(SharedMemory& memory) {
    auto* lock = static_cast<pthread_mutex_t*>(memory.lock);
    if (pthread_mutex_lock(lock) == EOWNERDEAD) pthread_mutex_consistent(lock);
}

void unlockSharedMemory(SharedMemory& memory) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(memory.lock)); }

void userTag(char* out, size_t size) { std::snprintf(out, size, "%u", static_cast<unsigned>(getuid())); }

}  // namespace sim
}  // namespace dualcan
