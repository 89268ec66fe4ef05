#include "error_frames.h"

#include <QStringList>

#include "dualcan.h"

namespace dualcanqt {

namespace {
constexpr uint32_t STATUS_BITS =
    DUALCAN_ERR_STATUS_OVERRUN | DUALCAN_ERR_STATUS_ERROR_WARNING | DUALCAN_ERR_STATUS_ERROR_PASSIVE | DUALCAN_ERR_STATUS_BUS_ERROR;
// Controller state, data byte 1, as SocketCAN's.
constexpr uint8_t RX_OVERFLOW = 0x01, RX_WARNING = 0x04, TX_WARNING = 0x08, RX_PASSIVE = 0x10, TX_PASSIVE = 0x20,
                  ACTIVE = 0x40;
constexpr uint8_t WARNING_LIMIT = 96, PASSIVE_LIMIT = 128;

bool newly(uint32_t bit, const ChannelState& before, const ChannelState& now) {
    return (now.status & bit) && !(before.status & bit);
}

// Which side passed a limit; the transmitter when the counters do not say.
uint8_t side(const ChannelState& now, uint8_t limit, uint8_t rxBit, uint8_t txBit) {
    const uint8_t bits = static_cast<uint8_t>((now.rxErrors >= limit ? rxBit : 0) | (now.txErrors >= limit ? txBit : 0));
    return bits != 0 ? bits : txBit;
}
}  // namespace

ChannelState channelStateOf(uint32_t code, const uint8_t detail[4], uint16_t statusWord, bool haveStatusWord) {
    ChannelState s;
    s.status = code & STATUS_BITS;
    s.rxErrors = detail[1];
    s.txErrors = detail[2];
    s.busOff = haveStatusWord && (statusWord & DUALCAN_STATUS_FLAG_BUS_OFF) != 0;
    return s;
}

QCanBusFrame errorFrame(const ChannelState& before, const ChannelState& now) {
    QCanBusFrame::FrameErrors classes;
    uint8_t state = 0;
    if (newly(DUALCAN_ERR_STATUS_OVERRUN, before, now)) state |= RX_OVERFLOW;
    if (newly(DUALCAN_ERR_STATUS_ERROR_WARNING, before, now)) state |= side(now, WARNING_LIMIT, RX_WARNING, TX_WARNING);
    if (newly(DUALCAN_ERR_STATUS_ERROR_PASSIVE, before, now)) state |= side(now, PASSIVE_LIMIT, RX_PASSIVE, TX_PASSIVE);
    const uint32_t limits = DUALCAN_ERR_STATUS_ERROR_WARNING | DUALCAN_ERR_STATUS_ERROR_PASSIVE;
    if ((before.status & limits) && !(now.status & limits)) state |= ACTIVE;
    if (state != 0) classes |= QCanBusFrame::ControllerError;
    if (newly(DUALCAN_ERR_STATUS_BUS_ERROR, before, now)) {
        classes |= QCanBusFrame::BusError;
        if (now.txErrors > before.txErrors) classes |= QCanBusFrame::MissingAcknowledgmentError;
    }
    if (now.busOff && !before.busOff) classes |= QCanBusFrame::BusOffError;
    if (before.busOff && !now.busOff) classes |= QCanBusFrame::ControllerRestartError;
    QByteArray data(8, '\0');
    data[1] = static_cast<char>(state);
    data[6] = static_cast<char>(now.txErrors);
    data[7] = static_cast<char>(now.rxErrors);
    QCanBusFrame frame(QCanBusFrame::ErrorFrame);
    frame.setError(classes);
    frame.setPayload(data);
    return frame;
}

QCanBusDevice::CanBusStatus busStatusOf(const ChannelState& s) {
    if (s.busOff) return QCanBusDevice::CanBusStatus::BusOff;
    if (s.status & DUALCAN_ERR_STATUS_ERROR_PASSIVE) return QCanBusDevice::CanBusStatus::Error;
    if (s.status & DUALCAN_ERR_STATUS_ERROR_WARNING) return QCanBusDevice::CanBusStatus::Warning;
    return QCanBusDevice::CanBusStatus::Good;
}

QString describeErrorFrame(const QCanBusFrame& frame) {
    if (frame.frameType() != QCanBusFrame::ErrorFrame) return {};
    const QCanBusFrame::FrameErrors e = frame.error();
    const QByteArray data = frame.payload();
    const auto byte = [&data](int i) { return i < data.size() ? static_cast<uint8_t>(data[i]) : uint8_t{0}; };
    QStringList parts;
    if (e & QCanBusFrame::ControllerError) {
        const struct {
            uint8_t bit;
            const char* text;
        } states[] = {{RX_OVERFLOW, "receive overflow"},  {RX_WARNING, "receive error warning"},
                      {TX_WARNING, "transmit error warning"}, {RX_PASSIVE, "receive error passive"},
                      {TX_PASSIVE, "transmit error passive"}, {ACTIVE, "back to error active"}};
        for (const auto& s : states) {
            if (byte(1) & s.bit) parts << QString::fromLatin1(s.text);
        }
    }
    if (e & QCanBusFrame::MissingAcknowledgmentError) parts << QStringLiteral("no acknowledgement");
    if (e & QCanBusFrame::BusError) parts << QStringLiteral("bus error");
    if (e & QCanBusFrame::BusOffError) parts << QStringLiteral("bus off");
    if (e & QCanBusFrame::ControllerRestartError) parts << QStringLiteral("controller restarted");
    parts << QStringLiteral("error counters tx %1 rx %2").arg(byte(6)).arg(byte(7));
    return parts.join(QStringLiteral(", "));
}

}  // namespace dualcanqt
