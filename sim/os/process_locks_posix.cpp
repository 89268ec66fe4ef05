// flock on a shared-memory object of its own, /dev/shm/<bus object name>.
#include "process_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "shared_bus.h"

namespace dualcan {
namespace sim {

ProcessLock tryExclusiveLock(const char* bus, const char* suffix) {
    char name[160];
    busObjectName(bus, suffix, name, sizeof(name));
    char path[168];
    std::snprintf(path, sizeof(path), "/%s", name);
    const int fd = shm_open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return NO_LOCK;
    // Another user's object, or one others may open, is no lock of ours.
    struct stat st {};
    const bool ours = fstat(fd, &st) == 0 && st.st_uid == getuid() && (st.st_mode & 077) == 0;
    if (!ours || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return NO_LOCK;
    }
    return fd;
}

void releaseLock(ProcessLock lock) {
    if (lock == NO_LOCK) return;
    const int fd = static_cast<int>(lock);
    flock(fd, LOCK_UN);
    close(fd);
}

void removeLockObject(const char* busObject, const char* suffix) {
    char path[192];
    std::snprintf(path, sizeof(path), "/%s%s", busObject, suffix);
    shm_unlink(path);
}

}  // namespace sim
}  // namespace dualcan
