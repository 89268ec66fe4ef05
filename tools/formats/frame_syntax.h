// The text forms of a frame: the compact form of the send command and of log
// files ("123#DEADBEEF", "12345678#00.11.22", "123#R", "123#R4"), the column
// layout of the dump command ("  can0  123   [4]  DE AD BE EF") and the log
// line "(1436509052.249713) can0 123#DEADBEEF".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/frame.h"

namespace cli {

// Parses the compact form. On failure why says what is wrong (without
// repeating the input).
bool parseFrame(std::string_view text, Frame& out, std::string& why);

// Compact form: identifier as 3 or 8 upper-case hex digits, '#', then the data
// bytes without separators, or 'R' and a nonzero length for remote frames.
std::string formatCompact(const Frame& frame);

// Column layout of one received frame; the interface name is right-aligned in
// nameWidth columns.
std::string formatColumns(const Frame& frame, std::string_view interfaceName, std::size_t nameWidth);

struct LogRecord {
    uint64_t timeUs = 0;  // seconds * 1000000 + microseconds as written
    std::string interfaceName;
    Frame frame;
};

// What a line of a candump-format log holds. Lines that do not start with
// '(' are not records; fields after the frame (" R", " T" direction marks)
// are ignored.
enum class LogLine {
    Record,     // a classic frame, in out
    Blank,      // empty or white space
    Other,      // does not start with '(' (comments, headers, stray text)
    FdFrame,    // "123##1..." : CAN FD, which the adapter cannot send
    ErrorFrame, // an error frame ("20000080#..."), a report, not a frame to send
};

// Parses one log line; false (with why) for a line that starts with '(' but
// is no valid record.
bool parseLogLine(std::string_view line, LogRecord& out, LogLine& kind, std::string& why);

// "   '..'": the data bytes as text (non-printable as '.'), padded so that it
// follows the eight-byte data column; empty for remote frames.
std::string asciiColumn(const Frame& frame);

std::string formatLogLine(uint64_t timeUs, std::string_view interfaceName, const Frame& frame);

}  // namespace cli
