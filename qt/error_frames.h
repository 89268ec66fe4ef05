// A channel's error state as the library reports it (the status bits of its
// error code, the error counters, bus-off from the status word) and its
// changes as Qt error frames, laid out as SocketCAN's: the error classes in
// the identifier, the controller state in data byte 1, the transmit and
// receive error counters in bytes 6 and 7.
#pragma once

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <cstdint>

namespace dualcanqt {

struct ChannelState {
    uint32_t status = 0;  // DUALCAN_ERR_STATUS_OVERRUN, _ERROR_WARNING, _ERROR_PASSIVE, _BUS_ERROR
    uint8_t txErrors = 0;
    uint8_t rxErrors = 0;
    bool busOff = false;
    bool operator==(const ChannelState& o) const {
        return status == o.status && txErrors == o.txErrors && rxErrors == o.rxErrors && busOff == o.busOff;
    }
    bool operator!=(const ChannelState& o) const { return !(*this == o); }
};

ChannelState channelStateOf(uint32_t code, const uint8_t detail[4], uint16_t statusWord, bool haveStatusWord);

// The error frame for the change from before to now (call when they differ).
QCanBusFrame errorFrame(const ChannelState& before, const ChannelState& now);

QCanBusDevice::CanBusStatus busStatusOf(const ChannelState& state);

// What an error frame says, for QCanBusDevice::interpretErrorFrame.
QString describeErrorFrame(const QCanBusFrame& frame);

}  // namespace dualcanqt
