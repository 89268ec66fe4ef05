// Latency of frames from the simulated bus to a receiver, in the guest: a
// child process sends one frame at a time from simulated adapter 1 at
// 1 Mbit/s, its data the wall-clock time just before VCI_Transmit; the
// parent takes the time each arrives
//   bridge: on a raw socket of IFNAME (the kernel's receive time stamp),
//           as candump sees what a bridge on adapter 0 wrote;
//   direct: from VCI_Receive on adapter 0, as dualcan dump sees it.
// Sender and receiver are separate processes either way, as the bridge and
// the programs on its interface are.
//   usb:    from VCI_Receive on adapter 0 over USB in the kernel driver's
//           guest; the gadget's far end sends (asked through the request
//           FIFO in place of IFNAME), its data the wall-clock microseconds.
//
//   usbvm_bridge_latency SIMULATOR.so|- bridge|direct|usb IFNAME|FIFO COUNT
#include <dlfcn.h>
#include <linux/can.h>
#include <net/if.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dualcan.h"

namespace {
constexpr uint32_t TYPE = 4;
constexpr uint16_t KEY_1M = 0x0014;

int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool startChannel(uint32_t device) {
    InitConfig c{};
    c.acceptMask = 0xFFFFFFFFu;
    c.timingHigh = KEY_1M >> 8;
    c.timingLow = KEY_1M & 0xFF;
    return VCI_OpenDevice(TYPE, device, 0) == 1 && VCI_InitCAN(TYPE, device, 0, &c) == 1 &&
           VCI_StartCAN(TYPE, device, 0) == 1;
}

int openSocket(const char* name) {
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_can a{};
    a.can_family = AF_CAN;
    a.can_ifindex = static_cast<int>(if_nametoindex(name));
    if (fd < 0 || a.can_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return fd;
}

int64_t sentAt(const uint8_t data[8]) {
    int64_t t = 0;
    for (int i = 7; i >= 0; --i) t = t * 256 + data[i];
    return t;
}

// Sent and arrival time (ns) of the next frame with identifier id.
bool socketFrame(int fd, uint32_t id, int64_t& sent, int64_t& arrived) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        can_frame f{};
        iovec v{&f, sizeof f};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr h{};
        h.msg_iov = &v;
        h.msg_iovlen = 1;
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        if (recvmsg(fd, &h, 0) != sizeof f) return false;
        if (f.can_id != id) continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
                timespec t{};
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                arrived = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
                sent = sentAt(f.data);
                return true;
            }
        }
        return false;
    }
}

bool directFrame(uint32_t id, int64_t& sent, int64_t& arrived) {
    CanFrame f{};
    for (int tries = 0; tries < 50; ++tries) {
        if (VCI_Receive(TYPE, 0, 0, &f, 1, 20 * 100) != 1 || f.id != id) continue;
        arrived = nowNs();
        sent = sentAt(f.data);
        return true;
    }
    return false;
}

bool loadSimulator(const char* path) {
    if (dlopen(path, RTLD_NOW | RTLD_GLOBAL) != nullptr) return true;
    std::fprintf(stderr, "%s\n", dlerror());
    return false;
}

// The child: waits for the parent's go, then sends count frames 3 ms apart.
int sendFrames(int go, int count) {
    char c;
    if (read(go, &c, 1) != 1 || !startChannel(1)) return 1;
    for (int i = 0; i < count; ++i) {
        CanFrame f{};
        f.id = 0x321;
        f.length = 8;
        int64_t t = nowNs();
        for (int b = 0; b < 8; ++b, t >>= 8) f.data[b] = static_cast<uint8_t>(t);
        if (VCI_Transmit(TYPE, 1, 0, &f, 1) != 1) return 1;
        usleep(3000);
    }
    VCI_CloseDevice(TYPE, 1);
    return 0;
}
}  // namespace

// The usb mode: the gadget's far end sends count frames, 10 ms apart.
int usbLatency(const char* requests, int count) {
    if (!startChannel(0)) {
        std::fprintf(stderr, "latency: adapter 0 does not open over USB\n");
        return 1;
    }
    FILE* f = std::fopen(requests, "w");
    if (f == nullptr || std::fprintf(f, "Y 0 %d 0\n", count) < 0 || std::fclose(f) != 0) return 1;
    std::vector<int64_t> us;
    for (int i = 0; i < count; ++i) {
        int64_t sent = 0, arrived = 0;
        if (!directFrame(0x5E0, sent, arrived)) {
            std::fprintf(stderr, "latency: frame %d did not arrive\n", i);
            return 1;
        }
        us.push_back(arrived / 1000 - sent);  // the far end's data is in microseconds
    }
    VCI_CloseDevice(TYPE, 0);
    std::sort(us.begin(), us.end());
    std::printf("figure: latency far end -> VCI_Receive over USB (the library): median %.2f / 90%% %.2f / max %.2f ms"
                " (%d frames)\n", us[us.size() / 2] / 1000.0, us[us.size() * 9 / 10] / 1000.0, us.back() / 1000.0, count);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SIMULATOR.so|- bridge|direct|usb IFNAME|FIFO COUNT\n", argv[0]);
        return 2;
    }
    const bool direct = std::strcmp(argv[2], "direct") == 0;
    const int count = std::atoi(argv[4]);
    if (std::strcmp(argv[2], "usb") == 0) return usbLatency(argv[3], count);
    int go[2];
    if (pipe(go) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        _exit(loadSimulator(argv[1]) ? sendFrames(go[0], count) : 1);
    }
    close(go[0]);
    const int fd = direct ? -1 : openSocket(argv[3]);
    if (!loadSimulator(argv[1]) || (!direct && fd < 0) || (direct && !startChannel(0))) {
        std::fprintf(stderr, "latency: set-up failed\n");
        return 1;
    }
    if (write(go[1], "g", 1) != 1) return 1;
    std::vector<int64_t> us;
    for (int i = 0; i < count; ++i) {
        int64_t sent = 0, arrived = 0;
        if (!(direct ? directFrame(0x321, sent, arrived) : socketFrame(fd, 0x321, sent, arrived))) {
            std::fprintf(stderr, "latency: frame %d did not arrive\n", i);
            return 1;
        }
        us.push_back((arrived - sent) / 1000);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "latency: the sender failed\n");
        return 1;
    }
    std::sort(us.begin(), us.end());
    std::printf("figure: latency VCI_Transmit -> %s: median %lld us, 90%% %lld us, max %lld us (%d frames)\n",
                direct ? "VCI_Receive in another process (no bridge)" : "socket through the bridge",
                static_cast<long long>(us[us.size() / 2]), static_cast<long long>(us[us.size() * 9 / 10]),
                static_cast<long long>(us.back()), count);
    if (direct) VCI_CloseDevice(TYPE, 0);
    return 0;
}
