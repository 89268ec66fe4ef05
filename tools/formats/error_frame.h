// Changes of a channel's error state as the error frames candump prints: an
// extended-looking identifier with the error flag and the classes of what
// happened, and eight data bytes (controller state in byte 1, transmit and
// receive error counters in bytes 6 and 7), so logs of either tool read alike.
#pragma once

#include <cstdint>
#include <string>

#include "formats/frame.h"

namespace cli {

constexpr uint32_t ERROR_FRAME_FLAG = 0x20000000u;
// Classes, in the identifier.
constexpr uint32_t ERROR_CLASS_CONTROLLER = 0x004;
constexpr uint32_t ERROR_CLASS_NO_ACK = 0x020;
constexpr uint32_t ERROR_CLASS_BUS_ERROR = 0x080;
constexpr uint32_t ERROR_CLASS_COUNTERS = 0x200;
// Controller state, data byte 1.
constexpr uint8_t ERROR_RX_OVERFLOW = 0x01;
constexpr uint8_t ERROR_RX_WARNING = 0x04;
constexpr uint8_t ERROR_TX_WARNING = 0x08;
constexpr uint8_t ERROR_RX_PASSIVE = 0x10;
constexpr uint8_t ERROR_TX_PASSIVE = 0x20;
constexpr uint8_t ERROR_ACTIVE = 0x40;

// What the library reports of a channel: the status bits of its error code
// (0x80 frames lost, 0x02 error warning, 0x01 error passive, 0x10 bus error)
// and its receive and transmit error counters (detail bytes 1 and 2).
struct ErrorState {
    uint8_t status = 0;
    uint8_t rxErrors = 0;
    uint8_t txErrors = 0;
    bool operator==(const ErrorState& o) const {
        return status == o.status && rxErrors == o.rxErrors && txErrors == o.txErrors;
    }
    bool operator!=(const ErrorState& o) const { return !(*this == o); }
};

ErrorState errorStateOf(uint32_t code, const uint8_t detail[4]);

// Whether the state holds a bus error (one since the adapter's last report).
bool hasBusError(const ErrorState& state);

// The error frame for the change from before to now (call when they differ).
Frame errorFrame(const ErrorState& before, const ErrorState& now);

bool isErrorFrame(const Frame& frame);

// "ERRORFRAME" and what the frame says, for the column layout.
std::string describeErrorFrame(const Frame& frame);

// A channel's error code as dump -e names it when it first shows the state
// ("bus-error,tx-error-warning"), then the library's own bits
// ("write-failed"); empty when no bit is set. The counters are left out.
std::string errorCodeNames(uint32_t code, const uint8_t detail[4]);

}  // namespace cli
