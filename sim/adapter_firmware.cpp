#include "adapter_firmware.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "bit_timing.h"
#include "process_locks.h"
#include "protocol/byte_order.h"
#include "protocol/downlink_packets.h"
#include "protocol/record_codec.h"
#include "protocol/wire_format.h"
#include "shared_bus.h"
#include "sim_clock.h"
#include "sim_process.h"
#include "uplink_records.h"

namespace dualcan {
namespace sim {

namespace {
constexpr uint32_t OUTBOX_SIZE = 64;
// Seen by both channels, 96 frames make 192 records; with a full outbox of 64 that is 256, as many
// as 4096 bytes hold. fillRead still checks the room, as a read may be smaller.
constexpr uint32_t BUS_FRAMES_PER_READ = 96;
constexpr uint64_t STATUS_PERIOD_NS = 250 * NS_PER_MS;
constexpr uint64_t HEARTBEAT_PERIOD_NS = 100 * NS_PER_MS;
constexpr uint64_t UNBUFFERED_READ_WAIT_NS = 100 * NS_PER_MS;
constexpr uint64_t WAIT_SLICE_NS = 2 * NS_PER_MS;
constexpr uint64_t WAIT_SPIN_NS = 200000;

// Mode values of DUALCAN_CMD_SET_MODE other than listen-only and self-test run the
// channel normally.

// Transmit error counter: +8 per unacknowledged frame up to error passive,
// -1 per acknowledged one, as a CAN controller counts.
constexpr uint32_t TEC_ACK_ERROR = 8;
constexpr uint32_t TEC_WARNING = 96;
constexpr uint32_t TEC_PASSIVE = 128;


constexpr uint8_t IDENTITY_LOW[8] = {'D', 'C', 'S', 'I', 'M', '-', DUALCAN_MSG_IDENTITY_SCHEME_OFFSET, 2};
constexpr uint8_t STATE_READY = DUALCAN_MSG_STATE_TRANSMIT | DUALCAN_MSG_STATE_REPORTS;

struct Channel {
    bool modeSet;       // DUALCAN_CMD_SET_MODE seen; DUALCAN_CMD_SET_TIMING starts the channel
    uint32_t mode;
    bool started;
    uint32_t bitRate;
    uint64_t startSeq;  // first bus frame the channel can see
    uint32_t tec;
    uint32_t rec;
    bool busError;
    bool overrun;
};

struct Adapter {
    bool open;
    bool removed;
    bool bufferedUpload;
    ProcessLock lock;
    BusRegion* bus;
    RemovalNotify notify;
    uint32_t abortGeneration;  // bumped by abort, close and removal: waiting writes give up
    uint64_t epochNs;          // the adapter clock starts at open
    int32_t clockPpm;          // and runs this much fast (or slow) against the host's
    TimeBase timeBase;
    uint64_t cursor;           // next bus frame to look at
    uint64_t nextStatusNs;
    uint64_t nextHeartbeatNs;
    Channel channels[2];
    UplinkItem outbox[OUTBOX_SIZE];  // device messages waiting for a read
    uint32_t outFirst;
    uint32_t outCount;
};

// Plain static storage with no destructors: the library's workers may still
// read while the process exits.
pthread_mutex_t adapterLocks[SIM_ADAPTERS] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};
Adapter adapters[SIM_ADAPTERS];  // each under its adapterLocks entry

// Holds one adapter's mutex for a scope. The mutex is not recursive, so code in the scope must not
// call anything that locks the same adapter again, such as waitForBus.
class AdapterLock {
public:
    explicit AdapterLock(uint32_t index) : lock_(adapterLocks[index]) { pthread_mutex_lock(&lock_); }
    ~AdapterLock() { pthread_mutex_unlock(&lock_); }
    AdapterLock(const AdapterLock&) = delete;
    AdapterLock& operator=(const AdapterLock&) = delete;

private:
    pthread_mutex_t& lock_;
};

bool usable(const Adapter& a) { return a.open && !a.removed; }

// Numbers the channels across adapters: with two channels each, channel 1 of adapter 1 is sender
// 3.
uint8_t senderOf(uint32_t index, uint32_t channel) {
    return static_cast<uint8_t>(index * BUS_CHANNELS + channel);
}

void pushMessage(Adapter& a, uint32_t word, const uint8_t data[8], uint64_t nowNs) {
    if (a.outCount == OUTBOX_SIZE) return;  // the host stopped reading; newer messages are lost
    UplinkItem& item = a.outbox[(a.outFirst + a.outCount++) % OUTBOX_SIZE];
    item.timeNs = nowNs;
    item.word = word;
    item.channel = 1;
    item.info = DUALCAN_COMMAND_INFO;
    std::memcpy(item.data, data, 8);
}

void stopChannel(Adapter& a, uint32_t index, uint32_t c, uint64_t nowNs) {
    Channel& ch = a.channels[c];
    if (ch.started && a.bus != nullptr) setPresence(*a.bus, index, c, 0, false, nowNs);
    ch.started = false;
    // A CMD_SET_TIMING after this does nothing until a new CMD_SET_MODE arrives.
    ch.modeSet = false;
}

void resetChannel(Adapter& a, uint32_t index, uint32_t c, uint64_t nowNs) {
    // The stop must come before the zeroing, which would erase started and leave the channel's
    // presence on the bus.
    stopChannel(a, index, c, nowNs);
    a.channels[c] = Channel{};
}

void startChannel(Adapter& a, uint32_t index, uint32_t c, uint32_t timingValue, uint64_t nowNs) {
    Channel& ch = a.channels[c];
    const uint32_t bitRate = bitRateFromTiming(timingValue);
    ch.modeSet = false;
    if (bitRate == 0) return;  // the controller cannot sync to this timing: it stays off the bus
    ch.started = true;
    ch.bitRate = bitRate;
    ch.startSeq = busHead(*a.bus);
    const bool acknowledges = ch.mode != DUALCAN_CMD_MODE_LISTEN_ONLY && ch.mode != DUALCAN_CMD_MODE_SELF_TEST;
    setPresence(*a.bus, index, c, bitRate, acknowledges, nowNs);
}

void identify(Adapter& a, uint32_t index, uint64_t nowNs) {
    const uint8_t serial[8] = {'S', 'I', 'M', '0', '0', '0', '0', static_cast<uint8_t>('0' + index)};
    uint8_t state[8] = {0, STATE_READY};
    pushMessage(a, DUALCAN_MSG_IDENTITY_LOW, IDENTITY_LOW, nowNs);
    pushMessage(a, DUALCAN_MSG_IDENTITY_HIGH, serial, nowNs);
    pushMessage(a, DUALCAN_MSG_STATE, state, nowNs);
}

void runCommand(Adapter& a, uint32_t index, uint32_t c, const uint8_t* wire, uint64_t nowNs) {
    const DownlinkFrame command = decodeWireFrame(wire);
    const uint8_t* payload = command.data;
    switch (command.word) {
    case DUALCAN_CMD_IDENTIFY:
        identify(a, index, nowNs);
        break;
    case DUALCAN_CMD_CHANNEL_INIT:
    case DUALCAN_CMD_CHANNEL_RESET:
        resetChannel(a, index, c, nowNs);
        break;
    case DUALCAN_CMD_SET_MODE:
        stopChannel(a, index, c, nowNs);
        a.channels[c].mode = loadLe32(payload);
        a.channels[c].modeSet = true;
        break;
    case DUALCAN_CMD_SET_TIMING:
        if (a.channels[c].modeSet) startChannel(a, index, c, loadLe32(payload), nowNs);
        break;
    case DUALCAN_CMD_CLOSE:
        stopChannel(a, index, 0, nowNs);
        stopChannel(a, index, 1, nowNs);
        break;
    default:
        break;  // unknown commands are ignored, as firmware does
    }
}

// Sleeps until untilNs unless the write is called off meanwhile.
bool waitForBus(uint32_t index, uint64_t untilNs, uint32_t generation) {
    // Each round takes the lock only to look, so an abort, close or removal can get in and is
    // noticed after about one 2 ms slice. With 1 ms left the thread sleeps 0.9 ms and yields
    // through the rest. A time already reached gives true without a look at the generation.
    for (;;) {
        const uint64_t now = nowNs();
        if (now >= untilNs) return true;
        {
            AdapterLock guard(index);
            const Adapter& a = adapters[index];
            if (!usable(a) || a.abortGeneration != generation) return false;
        }
        // The last stretch is not slept: a sleep's overshoot would leave the
        // bus idle between back-to-back frames.
        if (untilNs - now < WAIT_SPIN_NS) std::this_thread::yield();
        else sleepNs(untilNs - now - WAIT_SPIN_NS / 2 < WAIT_SLICE_NS ? untilNs - now - WAIT_SPIN_NS / 2 : WAIT_SLICE_NS);
    }
}

void countTransmitted(Channel& ch, uint32_t n, bool acknowledged) {
    for (uint32_t i = 0; i < n; ++i) {
        if (acknowledged) {
            if (ch.tec > 0) --ch.tec;
        } else if (ch.tec < TEC_PASSIVE) {
            // The limit is tested before the addition: from 0, sixteen unacknowledged frames give
            // exactly 128, but 127 becomes 135. Both fit the status message's byte.
            ch.tec += TEC_ACK_ERROR;
        }
    }
    if (!acknowledged) ch.busError = true;
}

// Puts n frames on the bus for channel c: waits until the bus has carried
// the frames before them at this bit rate, as the controller would.
bool transmit(uint32_t index, uint32_t c, const uint8_t* wireFrames, uint32_t n) {
    BusFrame frames[DUALCAN_FRAMES_PER_PACKET];
    BusRegion* bus;
    uint32_t generation;
    uint32_t bitRate;
    uint32_t mode;
    {
        AdapterLock guard(index);
        const Adapter& a = adapters[index];
        if (!usable(a)) return false;
        const Channel& ch = a.channels[c];
        if (!ch.started || ch.mode == DUALCAN_CMD_MODE_LISTEN_ONLY) return true;  // nothing leaves the controller
        bus = a.bus;
        generation = a.abortGeneration;
        bitRate = ch.bitRate;
        mode = ch.mode;
    }
    for (uint32_t k = 0; k < n; ++k) {
        const DownlinkFrame wire = decodeWireFrame(wireFrames + k * DUALCAN_WIRE_FRAME_SIZE);
        BusFrame& f = frames[k];
        f = BusFrame{};
        f.word = wire.word & (DUALCAN_ID_MASK | DUALCAN_ID_EXTENDED);
        f.info = wire.info & (DUALCAN_INFO_LENGTH_MASK | DUALCAN_INFO_REMOTE);
        f.bitRate = bitRate;
        f.sender = senderOf(index, c);
        f.flags = mode == DUALCAN_CMD_MODE_SELF_TEST ? BUS_FLAG_LOOPBACK : 0;
        std::memcpy(f.data, wire.data, 8);
    }
    bool acknowledged = true;
    if (mode == DUALCAN_CMD_MODE_SELF_TEST) {
        stampBackToBack(frames, n, bitRate, nowNs());
        publishStamped(*bus, frames, n);
    } else if (!waitForBus(index, scheduleFrames(*bus, frames, n, bitRate, nowNs(), acknowledged), generation) &&
               withdrawFrames(*bus, frames, n)) {
        return false;  // called off before the frames went out
    }
    AdapterLock guard(index);
    Adapter& a = adapters[index];
    if (a.abortGeneration == generation && a.channels[c].started) countTransmitted(a.channels[c], n, acknowledged);
    return true;
}

enum class Reception { None, Frame, BusError };

// A frame at another bit rate reaches the controller as noise: it sees a
// bus error and counts it, as a receiver counts errors, up to error passive.
Reception receptionOf(const Channel& ch, const BusFrame& f, uint8_t me) {
    if (!ch.started || f.seq < ch.startSeq) return Reception::None;
    // This has to come before the next test, which turns away a channel's own frames and would
    // stop self-test frames from coming back.
    if (f.flags & BUS_FLAG_LOOPBACK) return f.sender == me && f.bitRate == ch.bitRate ? Reception::Frame : Reception::None;
    if (f.sender == me) return Reception::None;
    return f.bitRate == ch.bitRate ? Reception::Frame : Reception::BusError;
}

bool roomForRecords(const UplinkWriter& w, uint32_t items) {
    return w.used <= w.room && w.room - w.used >= items * 2 * DUALCAN_UPLINK_RECORD_SIZE;
}

// Bus frames the channels see, merged in time order with the queued device
// messages. Stops short when the buffer is full; the rest waits for the next read.
void fillRead(Adapter& a, uint32_t index, UplinkWriter& w) {
    BusFrame frames[BUS_FRAMES_PER_READ];
    uint32_t n = 0;
    if (a.channels[0].started || a.channels[1].started) {
        bool lapped = false;
        n = collectFrames(*a.bus, a.cursor, frames, BUS_FRAMES_PER_READ, lapped, nowNs());
        if (lapped) {
            for (Channel& ch : a.channels) ch.overrun = ch.overrun || ch.started;
        }
    } else {
        a.cursor = busHead(*a.bus);
    }
    uint32_t i = 0;
    while (i < n || a.outCount > 0) {
        const bool messageFirst = a.outCount > 0 && (i == n || a.outbox[a.outFirst].timeNs <= frames[i].timeNs);
        if (messageFirst) {
            if (!roomForItem(w)) break;
            writeItem(w, a.outbox[a.outFirst]);
            a.outFirst = (a.outFirst + 1) % OUTBOX_SIZE;
            --a.outCount;
            continue;
        }
        if (!roomForRecords(w, BUS_CHANNELS)) break;
        const BusFrame& f = frames[i++];
        for (uint32_t c = 0; c < BUS_CHANNELS; ++c) {
            Channel& ch = a.channels[c];
            const Reception r = receptionOf(ch, f, senderOf(index, c));
            if (r == Reception::BusError) {
                ch.busError = true;
                if (ch.rec < TEC_PASSIVE) ++ch.rec;
            }
            if (r != Reception::Frame) continue;
            if (ch.rec > 0) --ch.rec;
            UplinkItem item{f.timeNs, f.word, static_cast<uint8_t>(c + 1), f.info, {}};
            std::memcpy(item.data, f.data, 8);
            writeItem(w, item);
        }
    }
    if (i < n) a.cursor = frames[i].seq;  // not delivered yet
}

bool readOnce(uint32_t index, uint8_t* out, uint32_t room, uint32_t& length, bool& buffered) {
    AdapterLock guard(index);
    Adapter& a = adapters[index];
    if (!usable(a)) return false;
    UplinkWriter w{out, room, 0, a.epochNs, a.timeBase, a.clockPpm};
    fillRead(a, index, w);
    length = w.used;
    buffered = a.bufferedUpload;
    return true;
}

void reportStatus(Adapter& a, uint64_t nowNs) {
    uint8_t data[8] = {};
    for (uint32_t c = 0; c < BUS_CHANNELS; ++c) {
        Channel& ch = a.channels[c];
        const uint32_t worst = ch.tec > ch.rec ? ch.tec : ch.rec;
        ChannelStatus status;
        status.s0 = static_cast<uint8_t>((worst >= TEC_PASSIVE ? DUALCAN_MSG_STATUS_S0_ERROR_PASSIVE : 0) |
                                         (worst >= TEC_WARNING ? DUALCAN_MSG_STATUS_S0_ERROR_WARNING : 0));
        status.s1 = static_cast<uint8_t>((ch.overrun ? DUALCAN_MSG_STATUS_S1_OVERRUN : 0) |
                                         (ch.busError ? DUALCAN_MSG_STATUS_S1_BUS_ERROR : 0));
        status.receive_errors = static_cast<uint8_t>(ch.rec > 255 ? 255 : ch.rec);
        status.transmit_errors = static_cast<uint8_t>(ch.tec > 255 ? 255 : ch.tec);
        encodeStatus(data, c, status);
        ch.overrun = false;
        ch.busError = false;
    }
    pushMessage(a, DUALCAN_MSG_STATUS, data, nowNs);
}
}  // namespace

bool openAdapter(uint32_t index) {
    if (index >= SIM_ADAPTERS) {
        setOpenFailure("the simulator has adapters 0 and 1 only (can0 to can3)");
        return false;
    }
    char busName[BUS_NAME_SIZE];
    BusRegion* bus = joinBus(busName);
    if (bus == nullptr) return false;
    AdapterLock guard(index);
    Adapter& a = adapters[index];
    const uint64_t now = nowNs();
    ProcessLock lock = a.lock;
    if (a.open) {
        leaveBus();  // already counted by the first open
        bus = a.bus;
    } else {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), "-adapter%u", static_cast<unsigned>(index));
        lock = tryExclusiveLock(busName, suffix);
        if (lock == NO_LOCK) {
            leaveBus();
            char why[96];
            std::snprintf(why, sizeof(why), "simulated adapter %u is in use by another process",
                          static_cast<unsigned>(index));
            setOpenFailure(why);
            return false;
        }
    }
    for (uint32_t c = 0; c < BUS_CHANNELS; ++c) {
        a.bus = bus;
        resetChannel(a, index, c, now);
        setPresence(*bus, index, c, 0, false, now);  // whatever a crashed owner left
    }
    const uint32_t generation = a.abortGeneration + 1;
    a = Adapter{};
    a.open = true;
    a.lock = lock;
    a.bus = bus;
    a.abortGeneration = generation;
    a.epochNs = now;
    a.clockPpm = clockPpmFromEnvironment();
    a.cursor = busHead(*bus);
    a.nextStatusNs = now + STATUS_PERIOD_NS;
    a.nextHeartbeatNs = now;
    setOpenFailure("");
    return true;
}

void closeAdapter(uint32_t index) {
    if (index >= SIM_ADAPTERS) return;
    {
        AdapterLock guard(index);
        Adapter& a = adapters[index];
        if (!a.open) return;
        const uint64_t now = nowNs();
        // The channels leave the bus before the process lock is released, so another process that
        // takes the adapter does not have its presence wiped by this close.
        for (uint32_t c = 0; c < BUS_CHANNELS; ++c) stopChannel(a, index, c, now);
        releaseLock(a.lock);
        a.lock = NO_LOCK;
        a.open = false;
        a.removed = false;
        a.notify = nullptr;
        ++a.abortGeneration;
    }
    // Comes last because stopping the channels still writes to the bus.
    leaveBus();
}

bool writePacket(uint32_t index, const uint8_t* bytes, uint32_t length) {
    if (index >= SIM_ADAPTERS || (bytes == nullptr && length > 0)) return false;
    DownlinkHeader header;
    {
        AdapterLock guard(index);
        Adapter& a = adapters[index];
        if (!usable(a)) return false;
        if (length == 0) return true;
        // A packet whose length does not match its header is dropped whole,
        // as the firmware's packet parser does.
        if (!decodeDownlinkHeader(bytes, length, header)) return true;
        if (header.command) {
            runCommand(a, index, header.api_channel, bytes + 1, nowNs());
            return true;
        }
    }
    return transmit(index, header.api_channel, bytes + 1, header.frames);
}

bool readRecords(uint32_t index, uint8_t* out, uint32_t room, uint32_t& length) {
    length = 0;
    if (index >= SIM_ADAPTERS || out == nullptr) return false;
    if (room > DUALCAN_UPLINK_READ_SIZE) room = DUALCAN_UPLINK_READ_SIZE;
    room -= room % DUALCAN_UPLINK_RECORD_SIZE;
    const uint64_t deadline = nowNs() + UNBUFFERED_READ_WAIT_NS;
    for (;;) {
        bool buffered = true;
        if (!readOnce(index, out, room, length, buffered)) return false;
        if (length > 0 || buffered || nowNs() >= deadline) return true;
        sleepNs(NS_PER_MS);
    }
}

void setBufferedUpload(uint32_t index, bool enabled) {
    if (index >= SIM_ADAPTERS) return;
    AdapterLock guard(index);
    adapters[index].bufferedUpload = enabled;
}

bool setRemovalNotify(uint32_t index, RemovalNotify notify) {
    if (index >= SIM_ADAPTERS) return false;
    AdapterLock guard(index);
    if (!adapters[index].open) return false;
    adapters[index].notify = notify;
    return true;
}

void abortWrite(uint32_t index) {
    if (index >= SIM_ADAPTERS) return;
    AdapterLock guard(index);
    // Nothing is stopped here: a write in waitForBus sees the new number on its next look and
    // fails.
    ++adapters[index].abortGeneration;
}

void removeAdapter(uint32_t index) {
    if (index >= SIM_ADAPTERS) return;
    RemovalNotify notify = nullptr;
    {
        AdapterLock guard(index);
        Adapter& a = adapters[index];
        // A second removal ends here, so the routine is called at most once for each open.
        if (!usable(a)) return;
        const uint64_t now = nowNs();
        for (uint32_t c = 0; c < BUS_CHANNELS; ++c) stopChannel(a, index, c, now);
        a.removed = true;
        ++a.abortGeneration;
        notify = a.notify;
    }
    // Unlocked: the callback closes the device through this library.
    if (notify != nullptr) notify(0);
}

void firmwareTick(uint64_t nowNs) {
    for (uint32_t index = 0; index < SIM_ADAPTERS; ++index) {
        AdapterLock guard(index);
        Adapter& a = adapters[index];
        if (!usable(a)) continue;
        if (nowNs >= a.nextHeartbeatNs) {
            presenceHeartbeat(*a.bus, index, nowNs);
            // Counted from this tick and not from the time it was due, so a late tick is not
            // followed by a burst to catch up.
            a.nextHeartbeatNs = nowNs + HEARTBEAT_PERIOD_NS;
        }
        if (nowNs >= a.nextStatusNs) {
            reportStatus(a, nowNs);
            a.nextStatusNs = nowNs + STATUS_PERIOD_NS;
        }
    }
}

}  // namespace sim
}  // namespace dualcan
