// flock on a shared-memory object of its own, /dev/shm/<bus object name>.
#include "process_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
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
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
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

}  // namespace sim
}  // namespace dualcan
