/*
 * Carries frames both ways between an adapter channel and a SocketCAN interface. readSocket fills
 * the queue and transmitToAdapter empties it, while receiveFromAdapter works alone in the other
 * direction, without a queue. A thread that finds its device lost records the reason in
 * SessionEnd, which all pairs of a session share; the others run on until the owner sees it and
 * calls stop. The counters are relaxed atomics because they are only figures and order nothing
 * between the threads.
 */
#include "bridge/bridge_link.h"

#include <cstring>
#include <vector>

#include "bridge/bridge_frame.h"
#include "dualcan.h"
#include "protocol/wire_format.h"

namespace cli {

namespace {
constexpr int WAIT_MS = 100;  // every thread notices a stop within this
constexpr uint64_t WAIT_US = WAIT_MS * 1000;
constexpr std::size_t SOCKET_BATCH = 64;
constexpr std::size_t TRANSMIT_BATCH = 60;  // frames taken from the queue at once
constexpr std::size_t FRAMES_PER_CALL = DUALCAN_FRAMES_PER_PACKET;  // one packet, written whole or not at all
constexpr uint32_t RECEIVE_BATCH = 64;
}  // namespace

// Threads of several pairs may fail together; under the mutex the first reason stands and later
// ones are ignored. The flag is set after the reason, so whoever sees ended() true finds the
// reason in place.
void SessionEnd::fail(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_.load(std::memory_order_relaxed)) return;
    reason_ = reason;
    ended_.store(true, std::memory_order_release);
}

std::string SessionEnd::reason() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
}

PairLink::PairLink(Adapters& adapters, const BridgePair& pair, RawCanSocket& socket, std::size_t queueFrames,
                   PairCounters& counters, SessionEnd& end)
    : adapters_(adapters), pair_(pair), socket_(socket), queue_(queueFrames), counters_(counters), end_(end) {}

PairLink::~PairLink() { stop(); }

void PairLink::start() {
    reader_ = std::thread(&PairLink::readSocket, this);
    transmitter_ = std::thread(&PairLink::transmitToAdapter, this);
    receiver_ = std::thread(&PairLink::receiveFromAdapter, this);
}

// May run twice, once by the owner and once from the destructor: joined threads are no longer
// joinable, and the queue is empty by then.
void PairLink::stop() {
    stop_.store(true, std::memory_order_relaxed);
    // Wakes the transmitter if it is waiting in pop, so that the join below need not sit out that
    // wait.
    queue_.close();
    for (std::thread* t : {&reader_, &transmitter_, &receiver_}) {
        if (t->joinable()) t->join();
    }
    // The size is exact only now that the threads are joined. The loop then empties the queue, or
    // a second stop would count the same frames again.
    counters_.transmitFailed.fetch_add(queue_.size(), std::memory_order_relaxed);
    Frame rest[TRANSMIT_BATCH];
    while (queue_.pop(rest, TRANSMIT_BATCH, 0) != 0) {
    }
}

void PairLink::readSocket() {
    can_frame frames[SOCKET_BATCH];
    // The counters outlive this link, so the total found here is the base for this socket's drops.
    // With 5 from before, kernelDrops() readings of 2 and then 3 store 7 and then 8.
    const uint64_t dropsBefore = counters_.socketFull.load(std::memory_order_relaxed);
    while (!stop_.load(std::memory_order_relaxed)) {
        std::size_t got = 0, fdFrames = 0;
        const RawCanSocket::Status status = socket_.read(frames, SOCKET_BATCH, WAIT_MS, got, fdFrames);
        if (fdFrames != 0) counters_.skipped.fetch_add(fdFrames, std::memory_order_relaxed);
        if (status == RawCanSocket::Status::Gone) {
            end_.fail(pair_.interface + " was deleted");
            return;
        }
        if (status == RawCanSocket::Status::Failed) {
            end_.fail(pair_.interface + ": read failed: " + std::strerror(socket_.lastError()));
            return;
        }
        for (std::size_t i = 0; i < got; ++i) {
            Frame f;
            if (!fromSocketFrame(frames[i], f)) {
                counters_.skipped.fetch_add(1, std::memory_order_relaxed);
            } else if (!queue_.push(f)) {
                counters_.queueFull.fetch_add(1, std::memory_order_relaxed);
            }
        }
        counters_.socketFull.store(dropsBefore + socket_.kernelDrops(), std::memory_order_relaxed);
    }
}

// A transmit call that fails tells nothing of the packets it wrote before,
// so each call is one packet, all or nothing: a failure counts exactly the
// frames that did not go out.
void PairLink::transmitToAdapter() {
    Frame frames[TRANSMIT_BATCH];
    // The stop flag is read between batches only: frames already popped are still offered to the
    // adapter.
    while (!stop_.load(std::memory_order_relaxed)) {
        const std::size_t n = queue_.pop(frames, TRANSMIT_BATCH, WAIT_US);
        for (std::size_t done = 0; done < n; done += FRAMES_PER_CALL) {
            const std::size_t k = n - done < FRAMES_PER_CALL ? n - done : FRAMES_PER_CALL;
            if (adapters_.transmit(pair_.channel, frames + done, static_cast<uint32_t>(k))) {
                counters_.toAdapter.fetch_add(k, std::memory_order_relaxed);
                continue;
            }
            counters_.transmitFailed.fetch_add(k, std::memory_order_relaxed);
            // Other failures cost one packet and the loop goes on. When the channel is no longer
            // open, the popped frames not yet tried are counted as well, since the queue no longer
            // holds them: with n 60, done 20 and k 10, first 10 and then 30.
            if (adapters_.errors(pair_.channel).code & ERR_NOT_OPEN) {
                counters_.transmitFailed.fetch_add(n - done - k, std::memory_order_relaxed);
                end_.fail("adapter " + std::to_string(pair_.channel.device) + " (" + interfaceName(pair_.channel) +
                          ") was unplugged");
                return;
            }
        }
    }
}

// True only when the frame was written. A frame refused because the interface is down is lost
// alone; a deleted interface or a failed write ends the session.
bool PairLink::writeToInterface(const can_frame& frame) {
    for (;;) {
        switch (socket_.write(frame, WAIT_MS)) {
        case RawCanSocket::Status::Ok: return true;
        case RawCanSocket::Status::Timeout:
            if (stop_.load(std::memory_order_relaxed)) return false;
            continue;  // the interface is busy: its senders wait, and so does this one
        case RawCanSocket::Status::Down:
            counters_.interfaceDown.fetch_add(1, std::memory_order_relaxed);
            return false;
        case RawCanSocket::Status::Gone: end_.fail(pair_.interface + " was deleted"); return false;
        case RawCanSocket::Status::Failed:
            end_.fail(pair_.interface + ": write failed: " + std::strerror(socket_.lastError()));
            return false;
        }
    }
}

// The error record and status flags as the load command shows them; a
// change goes into the interface as one error frame.
void PairLink::checkErrorState() {
    // Runs after every receive batch, empty ones included, so a silent bus does not hide a change
    // of state.
    const ChannelErrors e = adapters_.errors(pair_.channel);
    if (e.code & ERR_NOT_OPEN) {
        end_.fail("adapter " + std::to_string(pair_.channel.device) + " (" + interfaceName(pair_.channel) +
                  ") was unplugged");
        return;
    }
    uint16_t status = 0;
    const bool statusKnown = adapters_.status(pair_.channel, status);
    const AdapterErrorState now = adapterErrorState(e.code, e.detail, status, statusKnown);
    if (now == errorState_) return;
    can_frame frame;
    if (socketErrorFrame(errorState_, now, frame) && writeToInterface(frame)) {
        counters_.errorFrames.fetch_add(1, std::memory_order_relaxed);
    }
    // Kept even when no frame was written: the next comparison starts from the present state, and
    // a change is not offered twice.
    errorState_ = now;
}

// One system call for a batch; a frame that did not go is handled alone.
void PairLink::writeFramesToInterface(const can_frame* frames, std::size_t n) {
    std::size_t done = 0;
    while (done < n && !end_.ended()) {
        std::size_t written = 0;
        // With a wait of 0 the batch call does not linger on a busy interface; waiting is left to
        // writeToInterface for the one frame that stopped it. If 4 of 10 frames go out, frames[4]
        // is handled alone and the next batch starts at frames[5].
        const RawCanSocket::Status status = socket_.writeAll(frames + done, n - done, 0, written);
        counters_.toInterface.fetch_add(written, std::memory_order_relaxed);
        done += written;
        if (status == RawCanSocket::Status::Ok || done == n) return;
        if (writeToInterface(frames[done])) counters_.toInterface.fetch_add(1, std::memory_order_relaxed);
        if (stop_.load(std::memory_order_relaxed)) return;
        // Passed over whether it was written or not, so a frame that cannot go does not hold up
        // those behind it.
        ++done;
    }
}

void PairLink::receiveFromAdapter() {
    std::vector<ReceivedFrame> batch;
    batch.reserve(RECEIVE_BATCH);
    // As large as the limit given to receiveWaiting, so a converted batch fits.
    can_frame frames[RECEIVE_BATCH];
    while (!stop_.load(std::memory_order_relaxed) && !end_.ended()) {
        batch.clear();
        adapters_.receiveWaiting(pair_.channel, batch, RECEIVE_BATCH, WAIT_MS);
        for (std::size_t i = 0; i < batch.size(); ++i) frames[i] = toSocketFrame(batch[i].frame);
        writeFramesToInterface(frames, batch.size());
        // After the batch, so that an error frame follows the frames received before the change
        // was seen.
        checkErrorState();
    }
}

}  // namespace cli
