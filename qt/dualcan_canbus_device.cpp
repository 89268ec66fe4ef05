/*
 * Connects one adapter channel to Qt's CAN bus interface. open() acquires the shared adapter,
 * starts the channel, drops old frames and starts a reader thread; close() undoes this in reverse.
 * The reader turns records and changes of error state into time-ordered frames and hands them to
 * queue(), from which deliver() passes them to Qt in the object's own thread. Writing goes
 * straight to the adapter from the caller's thread. The filters and the pending list are shared
 * between threads and have a mutex each.
 */
#include "dualcan_canbus_device.h"

#include <QMetaObject>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "adapter_registry.h"
#include "dualcan.h"
#include "protocol/timing_table.h"

namespace dualcanqt {

namespace {
constexpr uint32_t RECEIVE_BATCH = 64;
constexpr int32_t RECEIVE_WAIT_MS = 20;  // a close is noticed within this
constexpr uint64_t STATE_POLL_US = 10000;  // the error state is looked at this often
constexpr uint64_t HOLD_US = 10000;          // a session's first frames wait at least this long
constexpr uint64_t STALE_STATUS_US = 1000000;  // a status with no frame read this long goes at its read
// The table's key for the bit rate on the next line; the two must change together.
constexpr uint16_t DEFAULT_TIMING_KEY = 0x001C;
constexpr int DEFAULT_BIT_RATE = 500000;

// The timing key of a bit rate of the adapter's table; 0 for none.
uint16_t timingKeyOf(int bitRate) {
    for (const dualcan::TimingRow& row : dualcan::TIMING_ROW_TABLE) {
        if (static_cast<int>(row.bit_rate) == bitRate) return row.key;
    }
    // 0 can stand for "none" because no row has that key. A bit rate that is not a number arrives
    // as 0 and ends here as well.
    return 0;
}

uint64_t monotonicUs() {
    using namespace std::chrono;
    // For intervals and the stamp mapping: unlike the wall clock, this one does not jump when the
    // system time is set.
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t wallUs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

QCanBusFrame fromCanFrame(const CanFrame& c, uint64_t timeUs) {
    QCanBusFrame f(c.remote ? QCanBusFrame::RemoteRequestFrame : QCanBusFrame::DataFrame);
    f.setFrameId(c.id);
    // Qt guesses the format from the identifier; an extended 00000456 is extended all the same.
    f.setExtendedFrameFormat(c.extended != 0);
    // The length field can say more than 8, but a classic frame has at most 8 data bytes.
    const int length = c.length < 8 ? c.length : 8;
    // A remote frame carries no data; the zero bytes only convey the length it asks for.
    f.setPayload(c.remote ? QByteArray(length, '\0') : QByteArray(reinterpret_cast<const char*>(c.data), length));
    f.setTimeStamp(QCanBusFrame::TimeStamp::fromMicroSeconds(static_cast<qint64>(timeUs)));
    return f;
}
}  // namespace

DualcanCanBusDevice::DualcanCanBusDevice(uint32_t device, uint32_t channel, QObject* parent)
    : QCanBusDevice(parent), device_(device), channel_(channel), timingKey_(DEFAULT_TIMING_KEY),
      errorFilter_(QCanBusFrame::AnyError) {
    // The base class's setter only stores these values. The members that act on them are
    // initialised separately above, so a changed default must be changed in both places.
    QCanBusDevice::setConfigurationParameter(BitRateKey, DEFAULT_BIT_RATE);
    QCanBusDevice::setConfigurationParameter(ReceiveOwnKey, false);
    QCanBusDevice::setConfigurationParameter(ErrorFilterKey,
                                             QVariant::fromValue(QCanBusFrame::FrameErrors(QCanBusFrame::AnyError)));
}

DualcanCanBusDevice::~DualcanCanBusDevice() {
    // The reader uses this object's members and must be joined before they go; destroying a
    // std::thread that is still joinable ends the process.
    if (state() != UnconnectedState) close();
}

QCanBusDeviceInfo DualcanCanBusDevice::describe(uint32_t device, uint32_t channel, const QString& serial) {
    // Each adapter takes a block of DUALCAN_CHANNELS_PER_DEVICE consecutive numbers, so names stay
    // unique across adapters.
    const QString name = QStringLiteral("can%1").arg(device * DUALCAN_CHANNELS_PER_DEVICE + channel);
    const QString description = QStringLiteral("dualcan adapter %1 channel %2%3")
                                    .arg(device)
                                    .arg(channel)
                                    .arg(simulated() ? QStringLiteral(" (simulated)") : QString());
    return createDeviceInfo(QStringLiteral("dualcan"), name, serial, description, QString(), static_cast<int>(channel),
                            simulated(), false);
}

QCanBusDeviceInfo DualcanCanBusDevice::deviceInfo() const { return describe(device_, channel_, adapterSerial(device_)); }

void DualcanCanBusDevice::setConfigurationParameter(ConfigurationKey key, const QVariant& value) {
    switch (key) {
    case BitRateKey: {
        // A rate outside the table is refused before anything changes: the old timing and the
        // stored parameter stay in force.
        const uint16_t timing = timingKeyOf(value.toInt());
        if (timing == 0) {
            setError(tr("dualcan: no timing for %1 bit/s (the adapter's rates: 1000000, 800000, 500000 ... 5000)")
                         .arg(value.toInt()),
                     ConfigurationError);
            return;
        }
        timingKey_ = timing;
        QCanBusDevice::setConfigurationParameter(key, value);
        if (state() == ConnectedState) {  // a new rate restarts the channel
            QString why;
            // If the restart fails, only the error is set; the new rate stays stored and the state
            // stays connected.
            if (!startChannel(&why)) setError(why, ConfigurationError);
        }
        return;
    }
    case RawFilterKey: {
        {
            // The reader walks this list in passesFilters(), so it may only be replaced under the
            // lock. A value of another type gives an empty list, which lets every frame pass.
            std::lock_guard<std::mutex> hold(filterLock_);
            filters_ = value.value<QList<QCanBusDevice::Filter>>();
        }
        QCanBusDevice::setConfigurationParameter(key, value);
        return;
    }
    case ErrorFilterKey:
        errorFilter_ = value.value<QCanBusFrame::FrameErrors>().toInt();
        QCanBusDevice::setConfigurationParameter(key, value);
        return;
    case ReceiveOwnKey:
        receiveOwn_ = value.toBool();
        QCanBusDevice::setConfigurationParameter(key, value);
        return;
    case CanFdKey:
        // Switching CAN FD off is accepted and stored, as it asks for nothing the adapter lacks.
        if (value.toBool()) {
            setError(tr("dualcan: the adapter has no CAN FD"), ConfigurationError);
            return;
        }
        QCanBusDevice::setConfigurationParameter(key, value);
        return;
    default:
        setError(tr("dualcan: configuration key %1 is not supported").arg(key), ConfigurationError);
        return;
    }
}

bool DualcanCanBusDevice::startChannel(QString* why) {
    InitConfig config;
    std::memset(&config, 0, sizeof config);
    config.acceptMask = 0xFFFFFFFFu;  // every frame; the filters are the plugin's
    // Key 0x031C is split into 0x03 (BTR0) and 0x1C (BTR1).
    config.timingHigh = static_cast<uint8_t>(timingKey_ >> 8);
    config.timingLow = static_cast<uint8_t>(timingKey_ & 0xFF);
    // The start is only tried once the setup was accepted.
    if (VCI_InitCAN(DUALCAN_DEVICE_TYPE, device_, channel_, &config) != 1 ||
        VCI_StartCAN(DUALCAN_DEVICE_TYPE, device_, channel_) != 1) {
        if (why != nullptr) *why = tr("dualcan: %1: the adapter did not take the channel setup").arg(deviceInfo().name());
        return false;
    }
    return true;
}

bool DualcanCanBusDevice::open() {
    QString why;
    if (!acquireAdapter(device_, &why)) {
        setError(tr("dualcan: %1").arg(why), ConnectionError);
        return false;
    }
    if (!startChannel(&why)) {
        // Gives back the use taken above; without it the adapter would stay open with no device
        // using it.
        releaseAdapter(device_);
        setError(why, ConnectionError);
        return false;
    }
    // What waited from before the start is another session's.
    CanFrame stale[RECEIVE_BATCH];
    // The second condition ends the loop if a receive brings nothing although the count is not
    // zero.
    while (VCI_GetReceiveNum(DUALCAN_DEVICE_TYPE, device_, channel_) != 0 &&
           VCI_Receive(DUALCAN_DEVICE_TYPE, device_, channel_, stale, RECEIVE_BATCH, 0) != 0) {
    }
    // Must be set before the thread starts, or readLoop() could see false and return at once.
    running_ = true;
    reader_ = std::thread(&DualcanCanBusDevice::readLoop, this);
    setState(ConnectedState);
    return true;
}

void DualcanCanBusDevice::close() {
    // The order matters: the reader is stopped and joined first, as it still uses the channel and
    // the adapter's clock, then the channel is reset and the adapter released. The join normally
    // waits for one receive at most, about 20 ms. With the reader gone, nothing it read can enter
    // the list after it is cleared.
    running_ = false;
    if (reader_.joinable()) reader_.join();
    VCI_ResetCAN(DUALCAN_DEVICE_TYPE, device_, channel_);
    releaseAdapter(device_);
    {
        std::lock_guard<std::mutex> hold(pendingLock_);
        pending_.clear();
    }
    setState(UnconnectedState);
}

ChannelState DualcanCanBusDevice::readState() const {
    ErrorInfo info;
    std::memset(&info, 0, sizeof info);
    VCI_ReadErrInfo(DUALCAN_DEVICE_TYPE, device_, channel_, &info);
    // Preset because the call may succeed without writing a status. The status counts only if the
    // call returned 1 and the word changed.
    uint16_t word = DUALCAN_STATUS_NONE;  // left as it is when the adapter reports no status
    const bool have = VCI_GetReference(DUALCAN_DEVICE_TYPE, device_, channel_, DUALCAN_REF_STATUS, &word) == 1 &&
                      word != DUALCAN_STATUS_NONE;
    return channelStateOf(info.code, info.detail, word, have);
}

// Runs in the reader thread until running_ turns false. Each pass receives a batch, releases held
// records as filtered frames, polls the error state, then sorts what is ready and queues it.
void DualcanCanBusDevice::readLoop() {
    struct Held {
        CanFrame record;
        uint64_t monoUs;  // after its read
    };
    CanFrame records[RECEIVE_BATCH];
    std::vector<Held> held;
    QList<QCanBusFrame> pending;
    // The first poll is compared with a default state, so an error condition that exists at the
    // start is reported as a change.
    ChannelState before;
    bool drained = false;
    // Zero means "not yet" for the first two, and for lastPollUs it makes the first pass poll.
    uint64_t firstReadUs = 0, framesReadUs = 0, newestUs = 0, deliveredUs = 0, lastPollUs = 0;
    while (running_) {
        const uint32_t got = VCI_Receive(DUALCAN_DEVICE_TYPE, device_, channel_, records, RECEIVE_BATCH,
                                         RECEIVE_WAIT_MS * DUALCAN_WAIT_UNITS_PER_MS);
        // Both clocks are read right after the receive, so that they describe the same moment when
        // the stamps are anchored to them.
        const uint64_t mono = monotonicUs();
        const uint64_t wall = wallUs();
        if (got != 0) {
            // Must come before the hostUs() calls below, which use the mapping it updates.
            anchorStamps(device_, records[got - 1].stamp, mono, wall);
            // 64 of 64 records may mean more are waiting; 63 mean the backlog is used up. Once
            // set, it stays set for the session.
            if (got < RECEIVE_BATCH) drained = true;
            if (firstReadUs == 0) firstReadUs = mono;
            framesReadUs = mono;
            newestUs = std::max(newestUs, hostUs(device_, records[got - 1].stamp, mono));
            for (uint32_t i = 0; i < got; ++i) held.push_back({records[i], mono});
        }
        // A session's first reads are held, as the dualcan tool holds them,
        // until a read has room to spare (its newest frame is fresh and tells
        // the clock's offset) and some milliseconds of reads have passed.
        if (drained && mono - firstReadUs >= HOLD_US) {
            for (const Held& h : held) {
                // Converted only now, so that held records profit from the latest anchor, each
                // with the time of its own read. The filters in force at release apply, not those
                // at reception.
                const QCanBusFrame f = fromCanFrame(h.record, hostUs(device_, h.record.stamp, h.monoUs));
                if (passesFilters(f)) pending.append(f);
            }
            held.clear();
        }
        const bool poll = mono - lastPollUs >= STATE_POLL_US;
        if (poll) lastPollUs = mono;
        const ChannelState now = poll ? readState() : before;
        if (now != before) {
            QCanBusFrame e = errorFrame(before, now);
            // Taken over even if the filter below drops the frame; otherwise each later poll would
            // find the same change again.
            before = now;
            if ((e.error().toInt() & errorFilter_.load()) != 0) {
                // A status has no stamp: it came with or before the newest record read.
                const bool fresh = framesReadUs != 0 && mono < framesReadUs + STALE_STATUS_US;
                e.setTimeStamp(QCanBusFrame::TimeStamp::fromMicroSeconds(static_cast<qint64>(fresh ? newestUs : wall)));
                pending.append(e);
            }
        }
        // While records are held, error frames wait in pending too, so that both are sorted
        // together.
        if (pending.isEmpty() || !held.empty()) continue;
        const auto usOf = [](const QCanBusFrame& f) {
            return static_cast<uint64_t>(f.timeStamp().seconds() * 1000000 + f.timeStamp().microSeconds());
        };
        // Stable, because an error frame often has the very time of the newest data frame and must
        // stay behind it.
        std::stable_sort(pending.begin(), pending.end(),
                         [&](const QCanBusFrame& a, const QCanBusFrame& b) { return usOf(a) < usOf(b); });
        for (QCanBusFrame& f : pending) {
            // After a delivery at 5000 us, a frame computed as 4990 us is sent as 5000 us.
            deliveredUs = std::max(deliveredUs, usOf(f));  // never before one already delivered
            f.setTimeStamp(QCanBusFrame::TimeStamp::fromMicroSeconds(static_cast<qint64>(deliveredUs)));
            queue(f);
        }
        pending.clear();
    }
}

void DualcanCanBusDevice::queue(const QCanBusFrame& frame) {
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(pendingLock_);
        // Tested under the same lock as the append. Either a deliver() already on its way takes
        // this frame, or the list was empty and a new call is posted; no frame is left behind.
        first = pending_.isEmpty();
        pending_.append(frame);
    }
    // One call in the event loop per batch: it takes all that came meanwhile.
    if (first) QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
}

void DualcanCanBusDevice::deliver() {
    QList<QCanBusFrame> frames;
    {
        std::lock_guard<std::mutex> hold(pendingLock_);
        // Takes the whole list and frees the lock before Qt is told. Slots run by
        // enqueueReceivedFrames() may call writeFrame(), whose echo locks the same mutex in
        // queue().
        frames.swap(pending_);
    }
    // A call still waiting in the event loop when the device closes finds an empty list or another
    // state and delivers nothing.
    if (!frames.isEmpty() && state() == ConnectedState) enqueueReceivedFrames(frames);
}

bool DualcanCanBusDevice::passesFilters(const QCanBusFrame& frame) const {
    std::lock_guard<std::mutex> hold(const_cast<std::mutex&>(filterLock_));
    if (filters_.isEmpty()) return true;
    // The filters are alternatives: one full match is enough, while within a filter identifier,
    // type and format must all fit.
    for (const QCanBusDevice::Filter& f : filters_) {
        // Only bits set in the mask count: identifier 0x123 with mask 0x7F0 lets 0x120 to 0x12F
        // pass, and mask 0 any identifier.
        if ((frame.frameId() & f.frameIdMask) != (f.frameId & f.frameIdMask)) continue;
        // InvalidFrame as the filter's type stands for every type.
        if (f.type != QCanBusFrame::InvalidFrame && f.type != frame.frameType()) continue;
        const bool extended = frame.hasExtendedFrameFormat();
        if (extended && !(f.format & QCanBusDevice::Filter::MatchExtendedFormat)) continue;
        if (!extended && !(f.format & QCanBusDevice::Filter::MatchBaseFormat)) continue;
        return true;
    }
    return false;
}

bool DualcanCanBusDevice::writeFrame(const QCanBusFrame& frame) {
    if (state() != ConnectedState) {
        setError(tr("dualcan: the device is not connected"), OperationError);
        return false;
    }
    // The size limit also bounds the copy into c.data below.
    if (!frame.isValid() || frame.hasFlexibleDataRateFormat() || frame.payload().size() > 8 ||
        (frame.frameType() != QCanBusFrame::DataFrame && frame.frameType() != QCanBusFrame::RemoteRequestFrame)) {
        setError(tr("dualcan: not a classic data or remote frame"), WriteError);
        return false;
    }
    CanFrame c;
    std::memset(&c, 0, sizeof c);
    c.id = frame.frameId();
    c.extended = frame.hasExtendedFrameFormat() ? 1 : 0;
    c.remote = frame.frameType() == QCanBusFrame::RemoteRequestFrame ? 1 : 0;
    const QByteArray payload = frame.payload();
    // Set for remote frames as well, where it is the length asked for; their payload bytes are not
    // copied.
    c.length = static_cast<uint8_t>(payload.size());
    if (!c.remote) std::memcpy(c.data, payload.constData(), static_cast<size_t>(payload.size()));
    if (VCI_Transmit(DUALCAN_DEVICE_TYPE, device_, channel_, &c, 1) != 1) {
        setError(tr("dualcan: the adapter refused the frame"), WriteError);
        return false;
    }
    // The echo says that the adapter took the frame, not that it was seen on the bus. It bears the
    // host's time and goes straight to queue(), past the reader's sorting.
    if (receiveOwn_) {
        QCanBusFrame echo = frame;
        echo.setLocalEcho(true);
        echo.setTimeStamp(QCanBusFrame::TimeStamp::fromMicroSeconds(static_cast<qint64>(wallUs())));
        if (passesFilters(echo)) queue(echo);
    }
    // Queued so that the signal comes after writeFrame() has returned, not from within it.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT framesWritten(1); }, Qt::QueuedConnection);
    return true;
}

QString DualcanCanBusDevice::interpretErrorFrame(const QCanBusFrame& frame) { return describeErrorFrame(frame); }

void DualcanCanBusDevice::resetController() {
    if (state() != ConnectedState) return;
    // A reset takes the channel off the bus with its counters; it starts again as configured.
    QString why;
    // If the reset itself fails, startChannel() is not called and why stays empty, which selects
    // the general text below.
    if (VCI_ResetCAN(DUALCAN_DEVICE_TYPE, device_, channel_) != 1 || !startChannel(&why)) {
        setError(why.isEmpty() ? tr("dualcan: the adapter did not reset the channel") : why, OperationError);
    }
}

bool DualcanCanBusDevice::hasBusStatus() const { return true; }

QCanBusDevice::CanBusStatus DualcanCanBusDevice::busStatus() {
    if (state() != ConnectedState) return CanBusStatus::Unknown;
    // Asks the adapter anew instead of using the reader's last poll, so the answer can be ahead of
    // the error frames delivered so far.
    return busStatusOf(readState());
}

}  // namespace dualcanqt
