// Latency of frames from the simulated bus to a receiver, in the guest:
// simulated adapter 1 sends one frame at a time at 1 Mbit/s; the time from
// the frame's end on the bus (VCI_Transmit returned) to its arrival is taken
//   bridge: on a raw socket of IFNAME (the kernel's receive time stamp),
//           as candump sees what a bridge on adapter 0 wrote;
//   direct: from VCI_Receive on adapter 0, as dualcan dump sees it.
//
//   usbvm_bridge_latency SIMULATOR.so bridge|direct IFNAME COUNT
#include <dlfcn.h>
#include <linux/can.h>
#include <net/if.h>
#include <poll.h>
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

// Kernel receive time of the next frame with identifier id, or -1.
int64_t socketArrival(int fd, uint32_t id) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return -1;
        can_frame f{};
        iovec v{&f, sizeof f};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr h{};
        h.msg_iov = &v;
        h.msg_iovlen = 1;
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        if (recvmsg(fd, &h, 0) != sizeof f) return -1;
        if (f.can_id != id) continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
                timespec t{};
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
            }
        }
        return -1;
    }
}

int64_t directArrival(uint32_t id) {
    CanFrame f{};
    for (int tries = 0; tries < 100; ++tries) {
        if (VCI_Receive(TYPE, 0, 0, &f, 1, 20 * 2000) == 1 && f.id == id) return nowNs();
    }
    return -1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SIMULATOR.so bridge|direct IFNAME COUNT\n", argv[0]);
        return 2;
    }
    const bool direct = std::strcmp(argv[2], "direct") == 0;
    const int count = std::atoi(argv[4]);
    if (dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const int fd = direct ? -1 : openSocket(argv[3]);
    if ((!direct && fd < 0) || !startChannel(1) || (direct && !startChannel(0))) {
        std::fprintf(stderr, "latency: set-up failed\n");
        return 1;
    }
    std::vector<int64_t> us;
    for (int i = 0; i < count; ++i) {
        CanFrame f{};
        f.id = 0x321;
        f.length = 4;
        std::memcpy(f.data, &i, 4);
        if (VCI_Transmit(TYPE, 1, 0, &f, 1) != 1) return 1;
        const int64_t sent = nowNs();
        const int64_t arrived = direct ? directArrival(0x321) : socketArrival(fd, 0x321);
        if (arrived < 0) {
            std::fprintf(stderr, "latency: frame %d did not arrive\n", i);
            return 1;
        }
        us.push_back((arrived - sent) / 1000);
        usleep(3000);
    }
    std::sort(us.begin(), us.end());
    std::printf("figure: latency bus -> %s: median %lld us, 90%% %lld us, max %lld us (%d frames)\n",
                direct ? "VCI_Receive (no bridge)" : "socket through the bridge", static_cast<long long>(us[us.size() / 2]),
                static_cast<long long>(us[us.size() * 9 / 10]), static_cast<long long>(us.back()), count);
    VCI_CloseDevice(TYPE, 1);
    if (direct) VCI_CloseDevice(TYPE, 0);
    return 0;
}
