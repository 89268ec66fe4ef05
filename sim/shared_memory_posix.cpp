// A POSIX shared-memory object, /<name> under /dev/shm, with a robust
// process-shared mutex at its start and the caller's bytes after it.
#include "shared_memory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dualcan {
namespace sim {

namespace {
// The mutex, padded so that the caller's bytes start on a cache line.
constexpr size_t HEADER_SIZE = (sizeof(pthread_mutex_t) + 63) / 64 * 64;

bool initLock(pthread_mutex_t* lock) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    const int rc = pthread_mutex_init(lock, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0;
}
}  // namespace

// The flock on the object keeps two first users from both laying it out.
bool mapSharedMemory(const char* name, size_t size, bool (*valid)(const void* bytes),
                     void (*layOut)(void* bytes), SharedMemory& out) {
    char objectName[160];
    std::snprintf(objectName, sizeof(objectName), "/%s", name);
    const int fd = shm_open(objectName, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const size_t total = HEADER_SIZE + size;
    bool mapped = false;
    if (flock(fd, LOCK_EX) == 0) {
        struct stat st {};
        const bool sized = fstat(fd, &st) == 0 &&
                           (st.st_size == static_cast<off_t>(total) || ftruncate(fd, total) == 0);
        void* p = sized ? mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (p != MAP_FAILED) {
            auto* lock = static_cast<pthread_mutex_t*>(p);
            void* bytes = static_cast<char*>(p) + HEADER_SIZE;
            const bool laidOut = valid(bytes);
            mapped = laidOut || initLock(lock);
            if (mapped) {
                if (!laidOut) layOut(bytes);
                out.bytes = bytes;
                out.lock = lock;
            } else {
                munmap(p, total);
            }
        }
        flock(fd, LOCK_UN);
    }
    close(fd);
    return mapped;
}

void lockSharedMemory(SharedMemory& memory) {
    auto* lock = static_cast<pthread_mutex_t*>(memory.lock);
    if (pthread_mutex_lock(lock) == EOWNERDEAD) pthread_mutex_consistent(lock);
}

void unlockSharedMemory(SharedMemory& memory) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(memory.lock)); }

void userTag(char* out, size_t size) { std::snprintf(out, size, "%u", static_cast<unsigned>(getuid())); }

}  // namespace sim
}  // namespace dualcan
