// The socketcand protocol's text, as the server (serve/) and the --connect
// client (remote/) read and write it: elements "< word word ... >" cut from a byte stream,
// the requests a client sends and the lines a server answers with, written
// byte for byte as socketcand writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/frame.h"

namespace cli {

constexpr uint16_t SOCKETCAND_PORT = 29536;
constexpr uint16_t BEACON_PORT = 42000;
// socketcand's own limit on one element; anything longer is hostile.
constexpr std::size_t MAX_ELEMENT = 8290;

enum class Cut {
    Element,   // one "< ... >" is in element
    NeedMore,  // no complete element yet (bytes before '<' were dropped)
    TooLong,   // an element has grown past the limit without its '>'
};

// Takes the next element out of pending, dropping whatever precedes its '<'.
Cut cutElement(std::string& pending, std::string& element, std::size_t maxLength = MAX_ELEMENT);

// The words between "<" and ">": "< send 123 0 >" is {"send", "123", "0"};
// empty when the element is not framed by "< " and " >".
std::vector<std::string_view> elementWords(std::string_view element);

enum class RequestKind {
    Open, RawMode, BcmMode, ControlMode, IsotpMode, Echo,
    Send, Add, Update, Delete, Filter, Subscribe, Unsubscribe,
    Statistics, Status, BitTiming, ControlModes,
    Unknown, Malformed,
};

struct Request {
    RequestKind kind = RequestKind::Unknown;
    std::string bus;          // Open, BitTiming, ControlModes
    Frame frame;              // Send, Add, Update, Delete (id only), Filter (data: the mask)
    uint64_t intervalUs = 0;  // Add, Filter, Subscribe; Statistics (ms * 1000)
    uint32_t bitRate = 0;     // BitTiming
    bool listenOnly = false, loopback = false, threeSamples = false;  // ControlModes
    std::string why;          // Malformed
};

// One element from a client. An identifier written with 8 digits, or too
// big for 11 bits, is an extended one.
Request parseRequest(std::string_view element);

// "< frame 123 1700000000.000123 11223344 >" (rawmode: data without
// spaces; bcmmode: "11 22 33 44 " then " >", as socketcand writes each).
std::string formatFrame(const Frame& frame, uint64_t wallUs, bool spaced = false);
// "< error 004 1700000000.000123 >": an error frame's classes.
std::string formatError(uint32_t classes, uint64_t wallUs);
std::string formatStatistics(uint64_t rxBytes, uint64_t rxFrames, uint64_t txBytes, uint64_t txFrames);
// The UDP beacon listing the buses at url ("can://192.0.2.1:29536").
std::string formatBeacon(std::string_view host, std::string_view url, const std::vector<std::string>& buses);

// What a server sends, as the --connect client reads it.
enum class ReplyKind { Hi, Ok, Echo, Frame, Error, Stat, Status, Other };
struct Reply {
    ReplyKind kind = ReplyKind::Other;
    Frame frame;          // Frame
    uint64_t wallUs = 0;  // Frame, and an Error frame's time when it has one
    uint32_t classes = 0; // Error with classes
    bool errorFrame = false;
    std::string text;     // Error: the message; Status: the words after "status"
};
Reply parseReply(std::string_view element);

}  // namespace cli
