#include "extcap/capture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "adapter/adapter.h"
#include "adapter/host_library_finder.h"
#include "adapter/sim_loader.h"
#include "extcap/bus_state.h"
#include "extcap/control_pipes.h"
#include "formats/error_frame.h"
#include "formats/frame_syntax.h"
#include "formats/pcapng_writer.h"
#include "formats/timestamp.h"
#include "platform/platform.h"

namespace cli {
namespace extcap {

namespace {
constexpr uint32_t RECEIVE_LIMIT = 64;
// The longest a read waits for a first frame: a stop request and the
// toolbar are looked at between reads.
constexpr uint32_t RECEIVE_WAIT_MS = 20;
constexpr uint64_t STATE_POLL_US = 100000;  // the bus state line, without error frames

struct Timed {
    uint64_t wallUs;
    Frame frame;
};

// The pcapng stream: the headers at open, then each batch in one write, so
// that a reader stopped at any moment holds whole blocks.
class Stream {
public:
    ~Stream() {
        if (file_ != nullptr) std::fclose(file_);
    }

    bool open(const std::string& path, const std::string& application, Channel channel, std::string& why) {
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            why = "cannot write the FIFO '" + path + "': " + std::strerror(errno);
            return false;
        }
        pending_.reserve(RECEIVE_LIMIT * 64);
        appendSectionHeader(pending_, application);
        appendInterface(pending_, interfaceName(channel));
        return flush();
    }

    void add(uint64_t timeUs, const Frame& frame) { appendPacket(pending_, 0, timeUs, frame); }

    // False once the reader is gone.
    bool flush() {
        if (pending_.empty()) return true;
        const bool written = std::fwrite(pending_.data(), 1, pending_.size(), file_) == pending_.size();
        pending_.clear();
        return written && std::fflush(file_) == 0;
    }

private:
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> pending_;
};

// The toolbar: the frame to send, the Send button, the bus line and the log.
class Toolbar {
public:
    Toolbar(ControlPipes& pipes, Adapters& adapters, const CaptureSettings& s) : pipes_(pipes), adapters_(adapters), s_(s) {}

    void handle() {
        ControlPacket p;
        while (pipes_.take(p)) {
            if (p.command == COMMAND_INITIALIZED) {
                // The bus line is the capture's to write, not the user's.
                pipes_.send(CONTROL_STATE, COMMAND_DISABLE);
                if (!state_.empty()) pipes_.send(CONTROL_STATE, COMMAND_SET, state_);
                if (s_.listenOnly) pipes_.send(CONTROL_SEND, COMMAND_DISABLE);
                continue;
            }
            if (p.command != COMMAND_SET) continue;
            if (p.control == CONTROL_FRAME) frameText_ = p.payload;
            if (p.control == CONTROL_SEND) send();
        }
    }

    void showState(const std::string& line) {
        if (line == state_) return;
        state_ = line;
        pipes_.send(CONTROL_STATE, COMMAND_SET, line);
        log("bus: " + line);
    }

private:
    void send() {
        Frame frame;
        std::string why;
        const std::string name = interfaceName(s_.interface.channel);
        if (s_.listenOnly) {
            tell(COMMAND_WARNING, name + " only listens: nothing is sent");
        } else if (!parseFrame(frameText_, frame, why)) {
            tell(COMMAND_WARNING, "frame '" + frameText_ + "': " + why);
        } else if (!adapters_.transmit(s_.interface.channel, &frame, 1)) {
            tell(COMMAND_WARNING, name + ": the adapter did not take " + formatCompact(frame));
        } else {
            const std::string line = "sent " + name + " " + formatCompact(frame);
            pipes_.send(0, COMMAND_STATUSBAR, line);
            log(line);
        }
    }

    void tell(uint8_t command, const std::string& text) {
        pipes_.send(0, command, text);
        log(text);
    }

    void log(const std::string& line) { pipes_.send(CONTROL_LOG, COMMAND_ADD, line + "\n"); }

    ControlPipes& pipes_;
    Adapters& adapters_;
    const CaptureSettings& s_;
    std::string frameText_;
    std::string state_;
};

// The frames of a session's first reads wait, as dump's do, until a read
// comes back with room to spare (its newest frame is fresh and tells the
// clock's offset) and this long after it, the soonest read setting it.
constexpr uint64_t HOLD_US = DUALCAN_MAPPING_SETTLE_US;
// An error state with no frame read this long goes at its read's time; else
// with the newest frame read, which the status came with or after.
constexpr uint64_t STALE_STATUS_US = 1000000;

struct Held {
    ReceivedFrame received;
    uint64_t monoUs;  // after its read
};

// A stop request, or the reader gone: the capture is over (not a failure).
// Frames go out in time order, never before one already written.
bool receiveLoop(Adapters& adapters, const CaptureSettings& s, Stream& stream, Toolbar& toolbar) {
    const Channel ch = s.interface.channel;
    StampClock clock;
    ErrorState before;
    std::vector<ReceivedFrame> batch;
    std::vector<Held> held;
    std::vector<Timed> pending;
    bool drained = false;
    uint64_t drainedUs = 0;  // monotonic time of the first read with room to spare
    uint64_t framesReadUs = 0;
    uint64_t newestWallUs = 0;
    uint64_t writtenWallUs = 0;
    uint64_t lastStatePollUs = 0;
    while (!stopRequested()) {
        toolbar.handle();
        batch.clear();
        adapters.receiveWaiting(ch, batch, RECEIVE_LIMIT, RECEIVE_WAIT_MS);
        const uint64_t now = wallClockUs();
        const uint64_t mono = monotonicUs();
        if (!batch.empty()) {
            clock.startAt(batch.back().stamp, mono, now);
            if (batch.size() < RECEIVE_LIMIT && !drained) {
                drained = true;
                drainedUs = mono;
            }
            framesReadUs = mono;
            newestWallUs = std::max(newestWallUs, clock.wallUs(batch.back().stamp, mono));
        }
        for (const ReceivedFrame& r : batch) {
            if (passes(s.filter, r.frame)) held.push_back({r, mono});
        }
        if (drained && mono - drainedUs >= HOLD_US) {
            for (const Held& h : held) pending.push_back({clock.wallUs(h.received.stamp, h.monoUs), h.received.frame});
            held.clear();
        }
        if (s.errorFrames || mono - lastStatePollUs >= STATE_POLL_US) {
            lastStatePollUs = mono;
            const ChannelErrors e = adapters.errors(ch);
            const ErrorState state = errorStateOf(e.code, e.detail);
            uint16_t word = 0;
            const bool busOff = adapters.status(ch, word) && (word & DUALCAN_STATUS_FLAG_BUS_OFF) != 0;
            toolbar.showState(describeBusState(state, busOff));
            if (state != before) {
                // The library gives a status no stamp: it came with or before the newest record read.
                const bool fresh = framesReadUs != 0 && mono < framesReadUs + STALE_STATUS_US;
                if (s.errorFrames) pending.push_back({fresh ? newestWallUs : now, errorFrame(before, state)});
                before = state;
            }
        }
        if (pending.empty() || !held.empty()) continue;
        std::stable_sort(pending.begin(), pending.end(), [](const Timed& a, const Timed& b) { return a.wallUs < b.wallUs; });
        for (const Timed& t : pending) {
            writtenWallUs = std::max(writtenWallUs, t.wallUs);
            stream.add(writtenWallUs, t.frame);
        }
        pending.clear();
        if (!stream.flush()) return true;
    }
    // What is still held goes out at the end, in order.
    for (const Held& h : held) pending.push_back({clock.wallUs(h.received.stamp, h.monoUs), h.received.frame});
    std::stable_sort(pending.begin(), pending.end(), [](const Timed& a, const Timed& b) { return a.wallUs < b.wallUs; });
    for (const Timed& t : pending) {
        writtenWallUs = std::max(writtenWallUs, t.wallUs);
        stream.add(writtenWallUs, t.frame);
    }
    stream.flush();
    return true;
}

int failed(const std::string& why) {
    std::fprintf(stderr, "dualcan-extcap: %s\n", why.c_str());
    return 1;
}

}  // namespace

void releaseFifo(const std::string& fifo) {
    if (fifo.empty()) return;
    std::FILE* f = std::fopen(fifo.c_str(), "wb");
    if (f != nullptr) std::fclose(f);
}

int capture(const CaptureSettings& s, const char* application) {
    std::string why;
    Adapters adapters;
    const bool loaded = s.interface.simulated ? loadSimulator(why) : loadUsbHostLibrary(why);
    if (!loaded || !adapters.start(s.interface.channel, s.timingKey, why, s.listenOnly)) {
        releaseFifo(s.fifo);
        return failed(why);
    }
    Stream stream;
    if (!stream.open(s.fifo, application, s.interface.channel, why)) return failed(why);
    ControlPipes pipes;
    if (!pipes.open(s.controlIn, s.controlOut, why)) return failed(why);
    Toolbar toolbar(pipes, adapters, s);
    // Nothing on standard error while all is well: Wireshark shows it as a failure.
    receiveLoop(adapters, s, stream, toolbar);
    return 0;
}

}  // namespace extcap
}  // namespace cli
