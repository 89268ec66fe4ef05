// The adapters' frames for the server's loop: one thread per served channel
// waits in the library's receive, which returns as soon as a frame came,
// maps the stamps through its adapter's one stamp mapping, and wakes the
// loop through a datagram to a socket the loop waits on. So a frame reaches
// the clients without waiting for the loop's next turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "adapter/adapter.h"
#include "formats/timestamp.h"
#include "platform/net_socket.h"

namespace cli {

struct Arrival {
    std::size_t port = 0;
    Frame frame;
    uint64_t wallUs = 0;
};

// An adapter's stamp mapping, shared by the readers of its two channels.
struct DeviceClock {
    std::mutex lock;
    StampClock clock;
};

class AdapterReaders {
public:
    AdapterReaders() = default;
    AdapterReaders(const AdapterReaders&) = delete;
    AdapterReaders& operator=(const AdapterReaders&) = delete;
    ~AdapterReaders();

    bool open(std::string& why);
    net::Socket wakeSocket() const { return wake_; }

    // Reads channel ch of adapters for port until stop(port).
    void start(std::size_t port, Adapters& adapters, Channel ch, DeviceClock& clock);
    void stop(std::size_t port);
    void stopAll();

    // Everything read since the last call, in order for each port; drains
    // the wake-ups.
    void take(std::vector<Arrival>& out);

private:
    struct Reader {
        std::size_t port = 0;
        std::atomic<bool> stop{false};
        std::thread thread;
    };
    void read(Reader& r, Adapters& adapters, Channel ch, DeviceClock& clock);

    net::Socket wake_ = net::NO_SOCKET;
    net::Address wakeAddress_;
    std::vector<std::unique_ptr<Reader>> readers_;
    std::mutex lock_;
    std::vector<Arrival> arrived_;  // under lock_
    bool woken_ = false;            // under lock_: a wake-up is on its way
};

}  // namespace cli
