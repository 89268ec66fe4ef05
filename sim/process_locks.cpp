/*
 * Takes a named lock on a bus without waiting, using flock on a shared-memory object created on
 * demand; the open descriptor is the held lock, and -1 means it was not obtained.
 */
#include "process_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include "shared_bus.h"

namespace dualcan {
namespace sim {

int tryExclusiveLock(const char* bus, const char* suffix) {
    char name[160];
    busObjectName(bus, suffix, name, sizeof(name));
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void releaseLock(int fd) {
    if (fd < 0) return;
    flock(fd, LOCK_UN);
    close(fd);
}

}  // namespace sim
}  // namespace dualcan
