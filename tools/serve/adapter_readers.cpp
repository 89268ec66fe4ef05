/*
 * Moves frames from blocking adapter reads to the server's loop. Each reader thread receives a
 * batch, maps its stamps to wall time under the adapter's clock lock, then appends it to one
 * shared list under another lock. The first batch after a take() also sends a datagram to the wake
 * socket, so open() must come before start().
 */
#include "serve/adapter_readers.h"

#include <algorithm>

#include "platform/platform.h"

namespace cli {

namespace {
constexpr uint32_t RECEIVE_LIMIT = 64;
constexpr uint32_t WAIT_MS = 100;  // a stop is noticed within this
constexpr uint64_t IDLE_US = 1000;
}  // namespace

AdapterReaders::~AdapterReaders() {
    stopAll();
    net::closeSocket(wake_);
}

bool AdapterReaders::open(std::string& why) {
    wake_ = net::openWakeSocket(why);
    if (wake_ == net::NO_SOCKET) return false;
    wakeAddress_ = {0x7F000001u, net::localPort(wake_)};
    return true;
}

void AdapterReaders::start(std::size_t port, Adapters& adapters, Channel ch, DeviceClock& clock) {
    auto r = std::make_unique<Reader>();
    r->port = port;
    Reader& reader = *r;
    // Each Reader sits behind its own pointer, so the reference its thread holds stays valid while
    // the vector grows. The adapters and clock must outlive the thread.
    readers_.push_back(std::move(r));
    reader.thread = std::thread([this, &reader, &adapters, ch, &clock] { read(reader, adapters, ch, clock); });
}

void AdapterReaders::stop(std::size_t port) {
    for (auto& r : readers_) {
        if (r->port != port) continue;
        r->stop.store(true, std::memory_order_relaxed);
        r->thread.join();
    }
    readers_.erase(std::remove_if(readers_.begin(), readers_.end(), [port](const auto& r) { return r->port == port; }),
                   readers_.end());
}

void AdapterReaders::stopAll() {
    // All flags are raised before the first join, so the readers wind down together instead of one
    // wait after another.
    for (auto& r : readers_) r->stop.store(true, std::memory_order_relaxed);
    for (auto& r : readers_) r->thread.join();
    readers_.clear();
}

void AdapterReaders::read(Reader& r, Adapters& adapters, Channel ch, DeviceClock& clock) {
    std::vector<ReceivedFrame> batch;
    std::vector<Arrival> mapped;
    while (!r.stop.load(std::memory_order_relaxed)) {
        batch.clear();
        const uint64_t began = monotonicUs();
        adapters.receiveWaiting(ch, batch, RECEIVE_LIMIT, WAIT_MS);
        if (batch.empty()) {
            // An adapter whose link is down returns at once: no spinning.
            if (monotonicUs() - began < IDLE_US) sleepUs(IDLE_US);
            continue;
        }
        const uint64_t wall = wallClockUs();
        const uint64_t mono = monotonicUs();
        mapped.clear();
        {
            std::lock_guard<std::mutex> hold(clock.lock);
            clock.clock.startAt(batch.back().stamp, mono, wall);
            for (const ReceivedFrame& f : batch) mapped.push_back({r.port, f.frame, clock.clock.wallUs(f.stamp, mono)});
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            arrived_.insert(arrived_.end(), mapped.begin(), mapped.end());
            // Only the batch that finds woken_ false sends a datagram; later ones ride on that
            // wake-up until take() clears it.
            wake = !woken_;
            woken_ = true;
        }
        if (wake) net::sendDatagram(wake_, wakeAddress_, std::string(1, '!'));
    }
}

void AdapterReaders::take(std::vector<Arrival>& out) {
    // Drained before the swap: the other way round, this loop could swallow the wake-up for frames
    // added just after the swap, and they would sit unannounced. A datagram that arrives late
    // merely causes an empty take().
    char buf[64];
    while (net::receiveSome(wake_, buf, sizeof buf) > 0) {
    }
    std::lock_guard<std::mutex> hold(lock_);
    out.swap(arrived_);
    arrived_.clear();
    woken_ = false;
}

}  // namespace cli
