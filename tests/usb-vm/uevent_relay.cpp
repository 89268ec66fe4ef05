// Passes the kernel's device events on as udev's own messages, for a VM
// guest with no udev daemon: the system's libusb learns of hot-plug only
// from udev's netlink group, never from the kernel's.
//
// A udev message: a 40-byte header ("libudev\0", magic, header size, offset
// and length of the properties, then the hashes of subsystem and device type
// that receivers' socket filters test, in network order) followed by the
// kernel's KEY=value strings.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr uint32_t GROUP_KERNEL = 1;
constexpr uint32_t GROUP_UDEV = 2;
constexpr uint32_t UDEV_MAGIC = 0xfeedcafe;
constexpr size_t HEADER_SIZE = 40;

// MurmurHash2 with seed 0, the hash the receivers' filters compare.
uint32_t murmur2(const std::string& s) {
    const uint32_t m = 0x5bd1e995;
    uint32_t len = static_cast<uint32_t>(s.size());
    uint32_t h = len;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (; len >= 4; p += 4, len -= 4) {
        uint32_t k = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = h * m ^ k;
    }
    switch (len) {
    case 3: h ^= static_cast<uint32_t>(p[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<uint32_t>(p[1]) << 8; [[fallthrough]];
    case 1: h ^= p[0]; h *= m;
    }
    h ^= h >> 13;
    h *= m;
    return h ^ (h >> 15);
}

void put32be(uint8_t* p, uint32_t v) {
    const uint32_t n = htonl(v);
    std::memcpy(p, &n, 4);
}

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
}  // namespace

int main() {
    const int in = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    const int out = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl listen{};
    listen.nl_family = AF_NETLINK;
    listen.nl_groups = GROUP_KERNEL;
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    if (in < 0 || out < 0 || bind(in, reinterpret_cast<sockaddr*>(&listen), sizeof listen) != 0 ||
        bind(out, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
        perror("usbvm_uevent_relay");
        return 1;
    }
    std::fprintf(stderr, "usbvm_uevent_relay: relaying\n");
    static char buffer[8192];
    static uint8_t message[HEADER_SIZE + sizeof buffer];
    for (;;) {
        const ssize_t n = recv(in, buffer, sizeof buffer - 1, 0);
        if (n <= 0) continue;
        buffer[n] = '\0';
        // "ACTION@DEVPATH\0" then KEY=value strings, each ending in \0.
        const size_t first = std::strlen(buffer) + 1;
        if (first >= static_cast<size_t>(n) || std::strchr(buffer, '@') == nullptr) continue;
        std::string subsystem, devtype;
        for (size_t i = first; i < static_cast<size_t>(n); i += std::strlen(buffer + i) + 1) {
            const char* kv = buffer + i;
            if (std::strncmp(kv, "SUBSYSTEM=", 10) == 0) subsystem = kv + 10;
            if (std::strncmp(kv, "DEVTYPE=", 8) == 0) devtype = kv + 8;
        }
        const size_t properties = static_cast<size_t>(n) - first;
        std::memset(message, 0, HEADER_SIZE);
        std::memcpy(message, "libudev", 8);
        put32be(message + 8, UDEV_MAGIC);
        put32(message + 12, HEADER_SIZE);
        put32(message + 16, HEADER_SIZE);
        put32(message + 20, static_cast<uint32_t>(properties));
        put32be(message + 24, subsystem.empty() ? 0 : murmur2(subsystem));
        put32be(message + 28, devtype.empty() ? 0 : murmur2(devtype));
        std::memcpy(message + HEADER_SIZE, buffer + first, properties);
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        to.nl_groups = GROUP_UDEV;
        sendto(out, message, HEADER_SIZE + properties, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}
