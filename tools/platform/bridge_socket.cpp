/*
 * Opens, reads and writes a raw CAN socket and turns errno values into a Status. read polls and
 * then drains a batch; writeAll sends batches and hands a frame that stops one to write, which
 * does the waiting and names the error. The reader and the writer may be different threads, so
 * lastError_ is atomic. fd_ is not, so open and close must not overlap a read or write.
 */
#include "platform/bridge_socket.h"

#include <errno.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace cli {

namespace {
// Room for bursts while the reader thread is not scheduled: several seconds
// of the fastest bus. Beyond net.core.rmem_max only with CAP_NET_ADMIN.
constexpr int RECEIVE_BUFFER_BYTES = 8 << 20;
// Bounds the frames per system call and with them the arrays that read and writeAll keep on the
// stack.
constexpr std::size_t READ_BATCH = 64;

// An interrupted call counts as Timeout, so a signal gives control back to the caller, who can
// check for a stop. ENOBUFS, like EAGAIN, means no room for the moment.
RawCanSocket::Status statusOf(int error) {
    switch (error) {
    case EAGAIN:
    case ENOBUFS:
    case EINTR: return RawCanSocket::Status::Timeout;
    case ENETDOWN: return RawCanSocket::Status::Down;
    case ENODEV:
    case ENXIO: return RawCanSocket::Status::Gone;
    default: return RawCanSocket::Status::Failed;
    }
}

bool setOption(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof value) == 0;
}
}  // namespace

RawCanSocket::~RawCanSocket() { close(); }

bool RawCanSocket::open(const std::string& name, std::string& why) {
    close();
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0) {
        why = name + ": no such interface (ip link add dev " + name + " type vcan && ip link set up " + name + ")";
        return false;
    }
    fd_ = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd_ < 0) {
        why = std::string("no CAN socket: ") + std::strerror(errno) + " (modprobe can-raw)";
        return false;
    }
    // SO_RXQ_OVFL makes the kernel attach its drop counter to received messages, where read picks
    // it up. The && stops at the first refusal, so errno still belongs to it below.
    const bool options = setOption(fd_, SOL_CAN_RAW, CAN_RAW_LOOPBACK, 1) &&
                         setOption(fd_, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, 0) &&
                         setOption(fd_, SOL_SOCKET, SO_RXQ_OVFL, 1);
    if (!options) {
        // The text is built before close(), which may change errno.
        why = name + ": socket options refused: " + std::strerror(errno);
        close();
        return false;
    }
    // The forced size may pass the system limit but needs a privilege; the plain option is capped
    // instead. Its result is ignored because a smaller buffer still works.
    if (!setOption(fd_, SOL_SOCKET, SO_RCVBUFFORCE, RECEIVE_BUFFER_BYTES)) {
        setOption(fd_, SOL_SOCKET, SO_RCVBUF, RECEIVE_BUFFER_BYTES);
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(index);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = name + ": " + std::strerror(errno);
        close();
        return false;
    }
    // The kernel counts per socket, so a new one starts from zero.
    drops_ = 0;
    return true;
}

void RawCanSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close do nothing; open and the destructor both call it.
    fd_ = -1;
}

RawCanSocket::Status RawCanSocket::read(can_frame* out, std::size_t max, int waitMs, std::size_t& got) {
    got = 0;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, waitMs);
    if (ready < 0) return statusOf(errno);
    if (ready == 0) return Status::Timeout;
    // A pending socket error (the interface went down or away) comes first.
    if (p.revents & POLLERR) {
        int error = 0;
        socklen_t size = sizeof error;
        // Fetching SO_ERROR also clears it. If it holds no error, the read goes on.
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
            lastError_.store(error, std::memory_order_relaxed);
            return statusOf(error);
        }
    }
    mmsghdr messages[READ_BATCH];
    iovec vectors[READ_BATCH];
    alignas(cmsghdr) char controls[READ_BATCH][CMSG_SPACE(sizeof(uint32_t))];
    const std::size_t n = max < READ_BATCH ? max : READ_BATCH;
    for (std::size_t i = 0; i < n; ++i) {
        // Each message is received straight into the caller's array, one frame per message.
        vectors[i] = {&out[i], sizeof out[i]};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = controls[i];
        messages[i].msg_hdr.msg_controllen = sizeof controls[i];
    }
    // poll has done the waiting, so this takes what is queued and may return fewer than n.
    const int count = recvmmsg(fd_, messages, static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
    if (count < 0) {
        lastError_.store(errno, std::memory_order_relaxed);
        return statusOf(errno);
    }
    for (int i = 0; i < count; ++i) {
        msghdr& h = messages[i].msg_hdr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                // The counter is a running total, so the newest value replaces the old one instead
                // of being added.
                std::memcpy(&drops_, CMSG_DATA(c), sizeof drops_);
            }
        }
        // A short read is not a classic frame; it is skipped.
        if (messages[i].msg_len == sizeof(can_frame)) out[got++] = out[i];
    }
    return Status::Ok;
}

RawCanSocket::Status RawCanSocket::writeAll(const can_frame* frames, std::size_t n, int waitMs, std::size_t& written) {
    mmsghdr messages[READ_BATCH];
    iovec vectors[READ_BATCH];
    written = 0;
    while (written < n) {
        const std::size_t batch = n - written < READ_BATCH ? n - written : READ_BATCH;
        for (std::size_t i = 0; i < batch; ++i) {
            vectors[i] = {const_cast<can_frame*>(&frames[written + i]), sizeof(can_frame)};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = sendmmsg(fd_, messages, static_cast<unsigned>(batch), MSG_DONTWAIT);
        if (sent > 0) {
            // A batch may go out in part. Of 100 frames the first batch offers 64; if 40 go, the
            // next starts at frame 40 and offers the remaining 60.
            written += static_cast<std::size_t>(sent);
            continue;
        }
        // The first frame of the batch did not go: write() waits for room or
        // says why.
        const Status status = write(frames[written], waitMs);
        if (status != Status::Ok) return status;
        ++written;
    }
    return Status::Ok;
}

RawCanSocket::Status RawCanSocket::write(const can_frame& frame, int waitMs) {
    for (;;) {
        const ssize_t n = ::write(fd_, &frame, sizeof frame);
        if (n == static_cast<ssize_t>(sizeof frame)) return Status::Ok;
        // A frame goes out whole or not at all, so a partial count cannot be continued.
        if (n >= 0) return Status::Failed;
        lastError_.store(errno, std::memory_order_relaxed);
        if (errno == EINTR) continue;
        if (errno != ENOBUFS && errno != EAGAIN) return statusOf(errno);
        // The socket's send buffer is full: wait for room once.
        pollfd p{fd_, POLLOUT, 0};
        if (waitMs <= 0 || poll(&p, 1, waitMs) <= 0) return Status::Timeout;
        // Allows one wait per call: if the next attempt finds no room either, it returns Timeout.
        waitMs = 0;
    }
}

}  // namespace cli
