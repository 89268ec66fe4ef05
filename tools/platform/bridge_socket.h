// One raw SocketCAN socket bound to one interface, as the bridge uses it:
// its own frames never come back to it (CAN_RAW_RECV_OWN_MSGS off) while
// other programs on the interface see them (loopback on); a large receive
// buffer, and the kernel's count of frames it dropped for lack of room.
#pragma once

#include <linux/can.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

class RawCanSocket {
public:
    enum class Status {
        Ok,
        Timeout,  // nothing to read, or no room to write, within the wait
        Down,     // the interface is down (set up again, it works again)
        Gone,     // the interface was deleted
        Failed,   // anything else; errno is kept in lastError()
    };

    RawCanSocket() = default;
    RawCanSocket(const RawCanSocket&) = delete;
    RawCanSocket& operator=(const RawCanSocket&) = delete;
    ~RawCanSocket();

    // Binds to interface name; false with why in one line.
    bool open(const std::string& name, std::string& why);
    void close();

    // Waits up to waitMs for frames, then reads those waiting, at most max.
    // Called by one thread at a time.
    Status read(can_frame* out, std::size_t max, int waitMs, std::size_t& got);

    // Writes one frame; Timeout when the socket had no room within waitMs.
    // Called by one thread at a time (not necessarily the reader).
    Status write(const can_frame& frame, int waitMs);

    // Writes frames in order until all are written or one fails; written
    // says how many went. Ok when all did; otherwise the status of the
    // frame at written, as write() gives it.
    Status writeAll(const can_frame* frames, std::size_t n, int waitMs, std::size_t& written);

    // Frames the kernel dropped for this socket since it was opened, as of
    // the last read.
    uint32_t kernelDrops() const { return drops_; }
    int lastError() const { return lastError_.load(std::memory_order_relaxed); }

private:
    int fd_ = -1;
    uint32_t drops_ = 0;  // reader thread only
    std::atomic<int> lastError_{0};  // the reader's and the writer's, the latest
};

}  // namespace cli
