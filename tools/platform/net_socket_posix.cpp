/*
 * Puts the socket functions of net_socket.h on Linux system calls, with a file descriptor carried
 * in each Socket. Addresses are in host byte order for callers; toSockaddr swaps them on the way
 * in, and ntohl and ntohs swap them back. A function that opens a socket either hands the
 * descriptor to the caller, who ends it with closeSocket, or closes it itself and returns
 * NO_SOCKET. Error texts come from errno through lastError, so they are built before the
 * descriptor is closed.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/net_socket.h"

namespace cli {
namespace net {

namespace {
sockaddr_in toSockaddr(Address a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(a.ip);
    sa.sin_port = htons(a.port);
    return sa;
}

// The result is ignored: without the option the connection still works, only small writes may be
// held back.
void noDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool nonBlocking(int fd) {
    // The flags are read first so that O_NONBLOCK is added to those already set instead of
    // replacing them.
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
}  // namespace

bool startUp(std::string&) { return true; }

bool resolve(const std::string& host, uint32_t& ip, std::string& why) {
    in_addr a{};
    // A dotted address is taken as it is, without asking the resolver.
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
        ip = ntohl(a.s_addr);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        // getaddrinfo reports through its return code, hence gai_strerror and not lastError.
        why = "cannot resolve '" + host + "': " + gai_strerror(rc);
        return false;
    }
    // The cast holds because the hints allow only AF_INET; the address is copied out before the
    // list is freed.
    ip = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return true;
}

std::string formatAddress(Address a) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", a.ip >> 24, (a.ip >> 16) & 0xFF, (a.ip >> 8) & 0xFF, a.ip & 0xFF,
                  a.port);
    return buf;
}

Socket listenTcp(Address at, std::string& why) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = lastError();
        return NO_SOCKET;
    }
    int one = 1;
    // Has to come before bind; it lets a restarted server bind while old connections on the port
    // are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in sa = toSockaddr(at);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0 || !nonBlocking(fd)) {
        why = "cannot listen on " + formatAddress(at) + ": " + lastError();
        ::close(fd);
        return NO_SOCKET;
    }
    return fd;
}

uint16_t localPort(Socket s) {
    sockaddr_in sa{};
    socklen_t n = sizeof sa;
    if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), &n) != 0) return 0;
    return ntohs(sa.sin_port);
}

Socket acceptTcp(Socket listener, Address& peer) {
    sockaddr_in sa{};
    socklen_t n = sizeof sa;
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so accept4 sets
    // it. Any failure, not only an empty queue, gives NO_SOCKET and leaves peer unchanged.
    const int fd = accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&sa), &n, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return NO_SOCKET;
    noDelay(fd);
    int bytes = SEND_BUFFER_BYTES;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    peer.ip = ntohl(sa.sin_addr.s_addr);
    peer.port = ntohs(sa.sin_port);
    return fd;
}

Socket connectTcp(Address to, std::string& why) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = lastError();
        return NO_SOCKET;
    }
    const sockaddr_in sa = toSockaddr(to);
    // The socket is still in blocking mode, so this returns once the connection stands or has
    // failed.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        why = "cannot connect to " + formatAddress(to) + ": " + lastError();
        ::close(fd);
        return NO_SOCKET;
    }
    noDelay(fd);
    return fd;
}

long receiveSome(Socket s, char* buffer, std::size_t size) {
    const ssize_t n = recv(static_cast<int>(s), buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    // An interrupted call moved no data, so it counts as WOULD_BLOCK and the caller simply tries
    // again later.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? WOULD_BLOCK : FAILED;
}

long sendSome(Socket s, const char* data, std::size_t size) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, thus FAILED, where SIGPIPE
    // could end the process. The count returned may be less than size.
    const ssize_t n = send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? WOULD_BLOCK : FAILED;
}

bool sendAll(Socket s, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
        // EINTR means nothing of this call was sent, so the retry starts at the same byte. After a
        // partial send, data and size move on by n.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void closeSocket(Socket s) {
    if (s != NO_SOCKET) ::close(static_cast<int>(s));
}

bool waitSockets(Watch* watches, std::size_t count, int timeoutMs) {
    std::vector<pollfd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        // poll skips negative descriptors, so an entry with NO_SOCKET keeps its place and gets all
        // its answers false.
        fds[i].fd = static_cast<int>(watches[i].socket);
        fds[i].events = static_cast<short>((watches[i].read ? POLLIN : 0) | (watches[i].write ? POLLOUT : 0));
    }
    const int rc = poll(fds.data(), fds.size(), timeoutMs);
    // A signal is no error here: rc stays -1, the loop below clears every answer, and the caller
    // gets true with nothing ready, as after a timeout.
    if (rc < 0 && errno != EINTR) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const short r = rc > 0 ? fds[i].revents : 0;
        watches[i].readable = (r & POLLIN) != 0;
        watches[i].writable = (r & POLLOUT) != 0;
        // poll reports these three without being asked. They can come together with POLLIN, when
        // the peer hung up but left bytes to read.
        watches[i].failed = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return true;
}

Socket openBroadcast(std::string& why) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        why = "beacon socket: " + lastError();
        if (fd >= 0) ::close(fd);
        return NO_SOCKET;
    }
    return fd;
}

bool sendDatagram(Socket s, Address to, const std::string& data) {
    const sockaddr_in sa = toSockaddr(to);
    return sendto(static_cast<int>(s), data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) ==
           static_cast<ssize_t>(data.size());
}

Socket openWakeSocket(std::string& why) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Port 0 lets the kernel pick a free one; binding to loopback keeps other machines from
    // reaching the socket.
    const sockaddr_in sa = toSockaddr({0x7F000001u, 0});
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        why = "wake socket: " + lastError();
        if (fd >= 0) ::close(fd);
        return NO_SOCKET;
    }
    return fd;
}

uint32_t localAddressTowards(uint32_t ip) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const sockaddr_in to = toSockaddr({ip, 9});
    sockaddr_in me{};
    socklen_t n = sizeof me;
    uint32_t found = 0;
    // Connecting a UDP socket sends nothing; it makes the kernel choose a route and a source
    // address, which getsockname then reads. With no route the result stays 0.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&me), &n) == 0) {
        found = ntohl(me.sin_addr.s_addr);
    }
    ::close(fd);
    return found;
}

std::string hostName() {
    char buf[256] = {};
    // The last byte is held back and already zero, so a cut-off name is still terminated.
    if (gethostname(buf, sizeof buf - 1) != 0) return "dualcan";
    return buf;
}

std::string lastError() { return std::strerror(errno); }

}  // namespace net
}  // namespace cli
