// TCP and UDP sockets for the socketcand server and client, non-blocking
// where the server uses them: net_socket_posix.cpp and net_socket_win32.cpp
// (Winsock) behind the same functions. IPv4 only, as the protocol's beacon is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {
namespace net {

using Socket = intptr_t;
constexpr Socket NO_SOCKET = -1;

struct Address {
    uint32_t ip = 0;  // host byte order: 127.0.0.1 is 0x7F000001
    uint16_t port = 0;
};

// Before any other call (Winsock's start-up); false with why.
bool startUp(std::string& why);

// "192.0.2.1" or a host name, resolved to its first IPv4 address.
bool resolve(const std::string& host, uint32_t& ip, std::string& why);
std::string formatAddress(Address a);  // "192.0.2.1:29536"

// A non-blocking listening socket (address reuse on, as servers restart).
Socket listenTcp(Address at, std::string& why);
// The port a socket is bound to (after listening on port 0).
uint16_t localPort(Socket s);
// A waiting connection, non-blocking, with Nagle's delay off and a send
// buffer of its own size, so that what a slow client holds up is bounded by
// the server's queue; NO_SOCKET when none.
constexpr int SEND_BUFFER_BYTES = 65536;
Socket acceptTcp(Socket listener, Address& peer);
// A blocking connection with Nagle's delay off; NO_SOCKET with why.
Socket connectTcp(Address to, std::string& why);

// Bytes read (> 0), 0 at the peer's end, WOULD_BLOCK, or FAILED.
constexpr long WOULD_BLOCK = -1;
constexpr long FAILED = -2;
long receiveSome(Socket s, char* buffer, std::size_t size);
long sendSome(Socket s, const char* data, std::size_t size);
// Blocking: the whole buffer, or false.
bool sendAll(Socket s, const char* data, std::size_t size);
void closeSocket(Socket s);

struct Watch {
    Socket socket = NO_SOCKET;
    bool read = false, write = false;        // asked
    bool readable = false, writable = false;  // answered
    bool failed = false;                      // hung up or in error
};
// Waits up to timeoutMs (0: only looks) for the watched sockets; false on error.
bool waitSockets(Watch* watches, std::size_t count, int timeoutMs);

// A UDP socket allowed to broadcast; sends one datagram to ip:port.
Socket openBroadcast(std::string& why);
bool sendDatagram(Socket s, Address to, const std::string& data);
// A non-blocking UDP socket on 127.0.0.1 (port in localPort): threads wake
// a loop waiting in waitSockets by sending it a datagram.
Socket openWakeSocket(std::string& why);
// The address this machine sends from towards ip (for a beacon's URL).
uint32_t localAddressTowards(uint32_t ip);

std::string hostName();
// The last socket error as text.
std::string lastError();

}  // namespace net
}  // namespace cli
