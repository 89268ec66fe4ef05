// Winsock 2 behind the socket functions of net_socket.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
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

// INVALID_SOCKET has all bits set, so NO_SOCKET (-1) converts to it and the two stay equivalent.
SOCKET raw(Socket s) { return static_cast<SOCKET>(s); }

void noDelay(SOCKET s) {
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

bool nonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

// Winsock takes lengths as int, and a size of 3 GiB would turn negative in the cast. Larger sizes
// are cut to 1 GiB per call; the callers work with the count returned, so the rest goes in later
// calls.
int chunk(std::size_t size) { return size > 0x40000000u ? 0x40000000 : static_cast<int>(size); }
}  // namespace

bool startUp(std::string& why) {
    WSADATA data;
    // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on before
    // Winsock has started, so lastError is not used here.
    const int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) {
        why = "Winsock did not start (error " + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

bool resolve(const std::string& host, uint32_t& ip, std::string& why) {
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
        ip = ntohl(a.s_addr);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        // Unlike on POSIX, Winsock's getaddrinfo also leaves its error for WSAGetLastError, so
        // lastError can describe it.
        why = "cannot resolve '" + host + "': " + lastError();
        return false;
    }
    // Copied out before freeaddrinfo releases the list it points into.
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
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        why = lastError();
        return NO_SOCKET;
    }
    // Winsock's SO_REUSEADDR lets a second server take the port: exclusive use instead.
    BOOL one = TRUE;
    // Must be set before bind to have an effect.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    const sockaddr_in sa = toSockaddr(at);
    // The chain stops at the first step that fails, so lastError describes that step. The text is
    // built before closesocket, which could replace the error code.
    if (bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 16) != 0 || !nonBlocking(s)) {
        why = "cannot listen on " + formatAddress(at) + ": " + lastError();
        closesocket(s);
        return NO_SOCKET;
    }
    return static_cast<Socket>(s);
}

uint16_t localPort(Socket s) {
    sockaddr_in sa{};
    int n = sizeof sa;
    if (getsockname(raw(s), reinterpret_cast<sockaddr*>(&sa), &n) != 0) return 0;
    return ntohs(sa.sin_port);
}

Socket acceptTcp(Socket listener, Address& peer) {
    sockaddr_in sa{};
    int n = sizeof sa;
    const SOCKET s = accept(raw(listener), reinterpret_cast<sockaddr*>(&sa), &n);
    if (s == INVALID_SOCKET) return NO_SOCKET;
    // Winsock has no accept4, so the mode is set by a call of its own after the accept.
    nonBlocking(s);
    noDelay(s);
    int bytes = SEND_BUFFER_BYTES;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    peer.ip = ntohl(sa.sin_addr.s_addr);
    peer.port = ntohs(sa.sin_port);
    return static_cast<Socket>(s);
}

Socket connectTcp(Address to, std::string& why) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        why = lastError();
        return NO_SOCKET;
    }
    const sockaddr_in sa = toSockaddr(to);
    // Still a blocking socket: the call waits until the connection stands or fails.
    if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        why = "cannot connect to " + formatAddress(to) + ": " + lastError();
        closesocket(s);
        return NO_SOCKET;
    }
    noDelay(s);
    return static_cast<Socket>(s);
}

long receiveSome(Socket s, char* buffer, std::size_t size) {
    const int n = recv(raw(s), buffer, chunk(size), 0);
    if (n >= 0) return n;
    const int e = WSAGetLastError();
    // Only "nothing now" and an interrupted call are worth another try; other codes, such as a
    // connection reset, become FAILED.
    return e == WSAEWOULDBLOCK || e == WSAEINTR ? WOULD_BLOCK : FAILED;
}

long sendSome(Socket s, const char* data, std::size_t size) {
    // No flag against SIGPIPE is needed: on Windows a closed connection only shows as an error
    // return.
    const int n = send(raw(s), data, chunk(size), 0);
    if (n >= 0) return n;
    const int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINTR ? WOULD_BLOCK : FAILED;
}

bool sendAll(Socket s, const char* data, std::size_t size) {
    while (size > 0) {
        // One call may take only part of the data, through the limit in chunk or a short send, so
        // the loop advances by n until size is 0.
        const int n = send(raw(s), data, chunk(size), 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void closeSocket(Socket s) {
    if (s != NO_SOCKET) closesocket(raw(s));
}

bool waitSockets(Watch* watches, std::size_t count, int timeoutMs) {
    // WSAPoll refuses an empty array, where POSIX poll would just wait; Sleep gives the same
    // behaviour. A timeout of -1 becomes INFINITE in the cast, as it means in poll.
    if (count == 0) {
        Sleep(static_cast<DWORD>(timeoutMs));
        return true;
    }
    std::vector<WSAPOLLFD> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].fd = raw(watches[i].socket);
        // Winsock's POLLIN also covers priority-band data; POLLRDNORM asks for ordinary data
        // alone.
        fds[i].events = static_cast<short>((watches[i].read ? POLLRDNORM : 0) | (watches[i].write ? POLLWRNORM : 0));
    }
    const int rc = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
    // There is no interrupted case to let through as on POSIX: an error leaves the answers in
    // watches as they were.
    if (rc == SOCKET_ERROR) return false;
    for (std::size_t i = 0; i < count; ++i) {
        // After a timeout rc is 0 and every answer is cleared, so nothing from an earlier wait
        // lingers.
        const short r = rc > 0 ? fds[i].revents : 0;
        watches[i].readable = (r & POLLRDNORM) != 0;
        watches[i].writable = (r & POLLWRNORM) != 0;
        watches[i].failed = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return true;
}

Socket openBroadcast(std::string& why) {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    BOOL one = TRUE;
    // A failed socket call skips setsockopt, so one branch serves both failures and closes only a
    // socket that exists.
    if (s == INVALID_SOCKET ||
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one) != 0) {
        why = "beacon socket: " + lastError();
        if (s != INVALID_SOCKET) closesocket(s);
        return NO_SOCKET;
    }
    return static_cast<Socket>(s);
}

bool sendDatagram(Socket s, Address to, const std::string& data) {
    const sockaddr_in sa = toSockaddr(to);
    // A datagram is sent whole or not at all, so any other count means failure.
    return sendto(raw(s), data.data(), static_cast<int>(data.size()), 0, reinterpret_cast<const sockaddr*>(&sa),
                  sizeof sa) == static_cast<int>(data.size());
}

Socket openWakeSocket(std::string& why) {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const sockaddr_in sa = toSockaddr({0x7F000001u, 0});
    // Non-blocking, so that a loop emptying the socket of wake-up datagrams is not held once none
    // are left.
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || !nonBlocking(s)) {
        why = "wake socket: " + lastError();
        if (s != INVALID_SOCKET) closesocket(s);
        return NO_SOCKET;
    }
    return static_cast<Socket>(s);
}

uint32_t localAddressTowards(uint32_t ip) {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return 0;
    const sockaddr_in to = toSockaddr({ip, 9});
    sockaddr_in me{};
    int n = sizeof me;
    uint32_t found = 0;
    // As a UDP connect it only fixes the route and the local address, and no packet leaves the
    // machine. 0 is returned if either call fails.
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&me), &n) == 0) {
        found = ntohl(me.sin_addr.s_addr);
    }
    closesocket(s);
    return found;
}

std::string hostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "dualcan";
    return buf;
}

std::string lastError() {
    // Read first, since the calls below may overwrite the thread's error code.
    const int code = WSAGetLastError();
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in text, hence the
    // cast of &text. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are
    // passed for them.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n > 0 ? std::string(text, n) : "socket error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    // System messages end in a line break, which would split the one-line errors built from this
    // text.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

}  // namespace net
}  // namespace cli
