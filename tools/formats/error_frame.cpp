/*
 * Turns the status bits and counters of a channel into error frames, and those into words.
 * errorStateOf reduces the library's code to an ErrorState, and errorFrame compares two of them
 * and marks what changed. describeErrorFrame and errorCodeNames both get their words from such a
 * frame through appendCauses, so a cause added to errorFrame also needs a row in CAUSES.
 */
#include "formats/error_frame.h"

#include <cstdio>

#include "dualcan.h"

namespace cli {

namespace {
// Status bits of the library's error code.
constexpr uint8_t STATUS_OVERRUN = DUALCAN_ERR_STATUS_OVERRUN;
constexpr uint8_t STATUS_WARNING = DUALCAN_ERR_STATUS_ERROR_WARNING;
constexpr uint8_t STATUS_PASSIVE = DUALCAN_ERR_STATUS_ERROR_PASSIVE;
constexpr uint8_t STATUS_BUS_ERROR = DUALCAN_ERR_STATUS_BUS_ERROR;
constexpr uint8_t WARNING_LIMIT = 96;
constexpr uint8_t PASSIVE_LIMIT = 128;

// True only when the bit goes from clear to set, so a condition that lasts is not reported again.
bool newly(uint8_t bit, const ErrorState& before, const ErrorState& now) {
    return (now.status & bit) && !(before.status & bit);
}

// Which side passed a limit: the counter at or above it, the transmitter
// when the adapter does not say.
uint8_t side(const ErrorState& now, uint8_t limit, uint8_t rxBit, uint8_t txBit) {
    // At limit 128, counters of rx 130 and tx 10 give rxBit, and both at 130 give both bits. The
    // fallback keeps the result nonzero, so a newly set status always leaves a mark in the frame.
    const uint8_t bits = static_cast<uint8_t>((now.rxErrors >= limit ? rxBit : 0) | (now.txErrors >= limit ? txBit : 0));
    return bits != 0 ? bits : txBit;
}

struct Cause {
    uint32_t classBit;
    uint8_t stateBit;  // 0: the class alone
    const char* text;
};
// The rows' order is the order of the words in the text.
constexpr Cause CAUSES[] = {
    {ERROR_CLASS_CONTROLLER, ERROR_RX_OVERFLOW, "rx-overflow"},
    {ERROR_CLASS_CONTROLLER, ERROR_RX_WARNING, "rx-error-warning"},
    {ERROR_CLASS_CONTROLLER, ERROR_TX_WARNING, "tx-error-warning"},
    {ERROR_CLASS_CONTROLLER, ERROR_RX_PASSIVE, "rx-error-passive"},
    {ERROR_CLASS_CONTROLLER, ERROR_TX_PASSIVE, "tx-error-passive"},
    {ERROR_CLASS_CONTROLLER, ERROR_ACTIVE, "back-to-error-active"},
    {ERROR_CLASS_NO_ACK, 0, "no-acknowledgement"},
    {ERROR_CLASS_BUS_ERROR, 0, "bus-error"},
};

// The library's bits of the error code beyond the adapter's status bits.
struct LibraryBit {
    uint32_t bit;
    const char* text;
};
constexpr LibraryBit LIBRARY_BITS[] = {
    {ERR_IDENTIFY_WRITE, "identify-write-failed"},
    {ERR_NOT_OPEN, "not-open"},
    {ERR_BAD_CHANNEL, "bad-channel"},
    {ERR_WRITE_FAILED, "write-failed"},
};

// The causes the frame names, comma-separated, after separator.
void appendCauses(const Frame& frame, std::string& s, const char*& separator) {
    for (const Cause& c : CAUSES) {
        // A state bit in data byte 1 counts only together with its class in the identifier.
        if (!(frame.id & c.classBit) || (c.stateBit != 0 && !(frame.data[1] & c.stateBit))) continue;
        s += separator;
        s += c.text;
        // The separator belongs to the caller, so whatever it adds after the causes continues the
        // list with a comma.
        separator = ",";
    }
}
}  // namespace

ErrorState errorStateOf(uint32_t code, const uint8_t detail[4]) {
    ErrorState s;
    // The library's own bits are dropped, so two states compare equal when only those differ.
    s.status = static_cast<uint8_t>(code & (STATUS_OVERRUN | STATUS_WARNING | STATUS_PASSIVE | STATUS_BUS_ERROR));
    s.rxErrors = detail[1];
    s.txErrors = detail[2];
    return s;
}

bool hasBusError(const ErrorState& state) { return (state.status & STATUS_BUS_ERROR) != 0; }

Frame errorFrame(const ErrorState& before, const ErrorState& now) {
    Frame f;
    f.extended = true;
    f.length = 8;
    uint32_t classes = ERROR_CLASS_COUNTERS;
    uint8_t state = 0;
    if (newly(STATUS_OVERRUN, before, now)) state |= ERROR_RX_OVERFLOW;
    if (newly(STATUS_WARNING, before, now)) state |= side(now, WARNING_LIMIT, ERROR_RX_WARNING, ERROR_TX_WARNING);
    if (newly(STATUS_PASSIVE, before, now)) state |= side(now, PASSIVE_LIMIT, ERROR_RX_PASSIVE, ERROR_TX_PASSIVE);
    const uint8_t limits = STATUS_WARNING | STATUS_PASSIVE;
    // Set only when both limits are left behind: going from passive back to warning sets no state
    // bit, and the frame then carries the counters alone.
    if ((before.status & limits) && !(now.status & limits)) state |= ERROR_ACTIVE;
    if (state != 0) classes |= ERROR_CLASS_CONTROLLER;
    if (newly(STATUS_BUS_ERROR, before, now)) {
        classes |= ERROR_CLASS_BUS_ERROR;
        // With the transmit counter going from 0 to 8 on a new bus error, the classes are 0x200,
        // 0x080 and 0x020, and the identifier becomes 0x200002A0.
        if (now.txErrors > before.txErrors) classes |= ERROR_CLASS_NO_ACK;  // a sender no one answered
    }
    f.id = ERROR_FRAME_FLAG | classes;
    f.data[1] = state;
    f.data[6] = now.txErrors;
    f.data[7] = now.rxErrors;
    return f;
}

// The flag lies just above the 29 bits of an extended identifier, so an ordinary frame's
// identifier cannot contain it.
bool isErrorFrame(const Frame& frame) { return frame.extended && (frame.id & ERROR_FRAME_FLAG) != 0; }

// A frame for a new transmit warning reads "ERRORFRAME tx-error-warning,error-counters tx 96 rx
// 0"; without a cause the counters follow the first word directly.
std::string describeErrorFrame(const Frame& frame) {
    std::string s = "ERRORFRAME";
    const char* separator = " ";
    appendCauses(frame, s, separator);
    if (frame.id & ERROR_CLASS_COUNTERS) {
        s += separator;
        s += "error-counters tx " + std::to_string(frame.data[6]) + " rx " + std::to_string(frame.data[7]);
    }
    return s;
}

std::string errorCodeNames(uint32_t code, const uint8_t detail[4]) {
    std::string s;
    const char* separator = "";
    // Compared with an empty state, each status bit that is set counts as new, and a transmit
    // counter above 0 counts as risen.
    appendCauses(errorFrame(ErrorState{}, errorStateOf(code, detail)), s, separator);
    // The status bits already have their words from the frame. What is left after the library's
    // bits are taken out below is printed as one hex number, so an unknown bit still shows.
    uint32_t unnamed = code & ~(DUALCAN_ERR_STATUS_OVERRUN | DUALCAN_ERR_STATUS_ERROR_WARNING | DUALCAN_ERR_STATUS_ERROR_PASSIVE | DUALCAN_ERR_STATUS_BUS_ERROR);
    for (const LibraryBit& b : LIBRARY_BITS) {
        if (!(code & b.bit)) continue;
        s += separator;
        s += b.text;
        separator = ",";
        unnamed &= ~b.bit;
    }
    if (unnamed != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%s0x%X", separator, static_cast<unsigned>(unnamed));
        s += hex;
    }
    return s;
}

}  // namespace cli
