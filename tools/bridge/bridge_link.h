// One pair of a running bridge: an adapter channel and a SocketCAN
// interface joined by three threads. The socket reader only moves frames
// into the queue (the interface never waits); the transmitter empties the
// queue into the adapter at the bus's pace; the receiver writes the
// adapter's frames and error-state changes into the interface, in order.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "adapter/adapter.h"
#include "bridge/bridge_arguments.h"
#include "bridge/bridge_error_frame.h"
#include "bridge/bridge_queue.h"
#include "platform/bridge_socket.h"
#include "bridge/bridge_statistics.h"

namespace cli {

// The first reason a session's threads gave for ending it.
class SessionEnd {
public:
    void fail(const std::string& reason);
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    std::string reason() const;

private:
    mutable std::mutex mutex_;
    std::string reason_;  // under mutex_, written once
    std::atomic<bool> ended_{false};
};

class PairLink {
public:
    // The socket is open and the adapter channel started; both outlive this.
    PairLink(Adapters& adapters, const BridgePair& pair, RawCanSocket& socket, std::size_t queueFrames,
             PairCounters& counters, SessionEnd& end);
    PairLink(const PairLink&) = delete;
    PairLink& operator=(const PairLink&) = delete;
    ~PairLink();

    void start();
    // Ends the threads; frames still queued are counted as transmit failures.
    void stop();

private:
    void readSocket();
    void transmitToAdapter();
    void receiveFromAdapter();
    bool writeToInterface(const can_frame& frame);
    void writeFramesToInterface(const can_frame* frames, std::size_t n);
    void checkErrorState();

    Adapters& adapters_;
    const BridgePair pair_;
    RawCanSocket& socket_;
    FrameQueue queue_;
    PairCounters& counters_;
    SessionEnd& end_;
    AdapterErrorState errorState_;  // receiver thread only
    std::atomic<bool> stop_{false};
    std::thread reader_, transmitter_, receiver_;
};

}  // namespace cli
