/*
 * Converts frames between their text forms and the Frame struct. parseFrame splits at '#', lets
 * the digit count of the identifier choose standard or extended, and reads the rest as data or a
 * remote request. parseLogLine cuts a line into fields, classifies it and leaves only classic
 * frames to parseFrame. The parsers with an output record fill a local copy first, so a failed
 * parse leaves the caller's record untouched. The formatting functions share identifierText and
 * payloadBytes, which keeps the identifier and byte count alike in log and column output.
 */
#include "formats/frame_syntax.h"

#include <cstdio>

#include "formats/hex.h"

namespace cli {

// Lengths are equal before the loop runs, so payloadBytes(a) holds for both. Bytes past the
// payload are ignored, and two remote frames differ by length but never by data.
bool operator==(const Frame& a, const Frame& b) {
    if (a.id != b.id || a.extended != b.extended || a.remote != b.remote || a.length != b.length) {
        return false;
    }
    for (uint8_t i = 0; i < payloadBytes(a); ++i) {
        if (a.data[i] != b.data[i]) return false;
    }
    return true;
}

namespace {

bool parseIdentifier(std::string_view text, Frame& out, std::string& why) {
    if (text.size() != 3 && text.size() != 8) {
        why = "identifier needs 3 (standard) or 8 (extended) hex digits";
        return false;
    }
    uint32_t id = 0;
    if (!parseHex32(text, id)) {
        why = "identifier is not hexadecimal";
        return false;
    }
    // The digit count, not the value, makes a frame extended: "00000123" is extended although 123
    // would fit a standard identifier.
    out.extended = text.size() == 8;
    if (!out.extended && id > MAX_STANDARD_ID) {
        why = "standard identifier above 7FF";
        return false;
    }
    if (out.extended && id > MAX_EXTENDED_ID) {
        why = "extended identifier above 1FFFFFFF";
        return false;
    }
    out.id = id;
    return true;
}

bool parseRemote(std::string_view text, Frame& out, std::string& why) {
    out.remote = true;
    out.length = 0;
    if (text.empty()) return true;
    if (text.size() != 1 || text[0] < '0' || text[0] > '8') {
        why = "remote frame length must be one digit 0..8";
        return false;
    }
    out.length = static_cast<uint8_t>(text[0] - '0');
    return true;
}

// Hex byte pairs, optionally separated by single dots between bytes.
bool parseData(std::string_view text, Frame& out, std::string& why) {
    uint8_t n = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // A dot is skipped only after a byte and before something other than a dot. Leading,
        // trailing and doubled dots fall through to the checks below and end as errors.
        if (text[i] == '.' && n > 0 && i + 1 < text.size() && text[i + 1] != '.') {
            ++i;
            continue;
        }
        // Must come before the store below, since data has room for eight bytes only.
        if (n == MAX_DATA_LENGTH) {
            why = "more than 8 data bytes";
            return false;
        }
        // A lone digit at the end or before a dot, as in "1.22", is reported as an odd count; a
        // stray character there is reported as not hexadecimal.
        if (i + 1 >= text.size() || text[i + 1] == '.') {
            why = hexDigit(text[i]) < 0 ? "data is not hexadecimal" : "data has an odd number of hex digits";
            return false;
        }
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            why = "data is not hexadecimal";
            return false;
        }
        out.data[n++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    out.length = n;
    return true;
}

std::string identifierText(const Frame& frame) {
    char buf[12];
    std::snprintf(buf, sizeof buf, frame.extended ? "%08X" : "%03X", static_cast<unsigned>(frame.id));
    return buf;
}

}  // namespace

bool parseFrame(std::string_view text, Frame& out, std::string& why) {
    Frame f;
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos) {
        why = "no '#' between identifier and data";
        return false;
    }
    if (!parseIdentifier(text.substr(0, hash), f, why)) return false;
    const std::string_view rest = text.substr(hash + 1);
    if (!rest.empty() && rest[0] == '#') {
        why = "CAN FD frames are not supported by this adapter";
        return false;
    }
    // 'R' is no hex digit, so it cannot be mistaken for the start of data.
    const bool ok = (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) ? parseRemote(rest.substr(1), f, why)
                                                                          : parseData(rest, f, why);
    if (!ok) return false;
    out = f;
    return true;
}

std::string formatCompact(const Frame& frame) {
    std::string s = identifierText(frame);
    s += '#';
    if (frame.remote) {
        s += 'R';
        // The mask keeps the index inside the digit table for any length value.
        if (frame.length > 0) s += HEX_UPPER[frame.length & 0x0F];
        return s;
    }
    for (uint8_t i = 0; i < payloadBytes(frame); ++i) {
        s += HEX_UPPER[frame.data[i] >> 4];
        s += HEX_UPPER[frame.data[i] & 0x0F];
    }
    return s;
}

std::string formatColumns(const Frame& frame, std::string_view interfaceName, std::size_t nameWidth) {
    std::string s = "  ";
    if (interfaceName.size() < nameWidth) s.append(nameWidth - interfaceName.size(), ' ');
    s += interfaceName;
    s += "  ";
    s += identifierText(frame);
    s += "   [";
    // A remote frame shows its length code, because payloadBytes would give 0 for it; a data frame
    // shows the bytes actually printed.
    s += std::to_string(frame.remote ? frame.length : payloadBytes(frame));
    s += ']';
    if (frame.remote) return s + "  remote request";
    for (uint8_t i = 0; i < payloadBytes(frame); ++i) {
        s += i == 0 ? "  " : " ";
        s += HEX_UPPER[frame.data[i] >> 4];
        s += HEX_UPPER[frame.data[i] & 0x0F];
    }
    return s;
}

namespace {

// "(seconds.micros)" with 1..6 fraction digits.
bool parseLogTime(std::string_view text, uint64_t& us, std::string& why) {
    // Set up front so that every return below shares it; why therefore has meaning only when the
    // result is false.
    why = "time stamp must look like (1436509052.249713)";
    if (text.size() < 4 || text.front() != '(' || text.back() != ')') return false;
    const std::string_view inner = text.substr(1, text.size() - 2);
    const std::size_t dot = inner.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view fraction = inner.substr(dot + 1);
    uint64_t seconds = 0;
    uint64_t micros = 0;
    // The limit on seconds, 2^40 - 1, keeps the product with 1000000 near 1.1e18, well within 64
    // bits.
    if (fraction.empty() || fraction.size() > 6 || !parseDecimal(inner.substr(0, dot), seconds) ||
        !parseDecimal(fraction, micros) || seconds > 0xFFFFFFFFFFull) {
        return false;
    }
    // Scales a short fraction to microseconds: ".25" gives 25, then four multiplications make
    // 250000.
    for (std::size_t i = fraction.size(); i < 6; ++i) micros *= 10;
    us = seconds * 1000000u + micros;
    return true;
}

// Takes the next field off the front of rest, which shrinks with each call; an empty result means
// nothing but blanks was left. The views point into the caller's line.
std::string_view nextField(std::string_view& rest) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const std::size_t end = rest.find_first_of(" \t");
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
}

}  // namespace

bool parseLogLine(std::string_view line, LogRecord& out, LogLine& kind, std::string& why) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    std::string_view rest = line;
    const std::string_view first = nextField(rest);
    // Blank is tested first, so line[0] is read only when a character exists. The test uses the
    // line and not the field, so an indented '(' counts as Other.
    kind = first.empty() ? LogLine::Blank : line[0] != '(' ? LogLine::Other : LogLine::Record;
    if (kind != LogLine::Record) return true;
    const std::string_view name = nextField(rest);
    std::string_view frame = nextField(rest);
    // Fields are taken in order, so a missing interface name also shows up as an empty frame.
    if (frame.empty()) {
        why = "a log line has three fields: (time) interface frame";
        return false;
    }
    LogRecord r;
    if (!parseLogTime(first, r.timeUs, why)) return false;
    const std::size_t hash = frame.find('#');
    // Both special kinds are recognised before parseFrame, which would reject them as errors. They
    // return true with out unchanged, but their time stamp must already have parsed.
    if (hash != std::string_view::npos && frame.substr(hash + 1, 1) == "#") {
        kind = LogLine::FdFrame;
        return true;
    }
    uint32_t id = 0;
    // Bit 0x20000000 lies just above the largest extended identifier, so no valid frame is caught
    // here.
    if (hash == 8 && parseHex32(frame.substr(0, 8), id) && (id & 0x20000000u)) {
        kind = LogLine::ErrorFrame;
        return true;
    }
    // "_D" after eight data bytes: a data length code above 8, sent as 8.
    if (frame.size() > 2 && frame[frame.size() - 2] == '_' && hexDigit(frame.back()) >= 0) frame.remove_suffix(2);
    if (!parseFrame(frame, r.frame, why)) return false;
    r.interfaceName = std::string(name);
    out = std::move(r);
    return true;
}

std::string asciiColumn(const Frame& frame) {
    if (frame.remote) return {};
    const uint8_t n = payloadBytes(frame);
    // Data columns take 3n + 1 characters, or none when n is 0. With n = 4 that is 13 plus 15
    // blanks, with n = 8 it is 25 plus 3, with n = 0 it is 28 blanks: the quote lands in the same
    // column each time.
    std::string s(3u * (MAX_DATA_LENGTH - n) + (n == 0 ? 1u : 0u) + 3u, ' ');
    s += '\'';
    for (uint8_t i = 0; i < n; ++i) {
        const uint8_t c = frame.data[i];
        s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    return s + '\'';
}

std::string formatLogLine(uint64_t timeUs, std::string_view interfaceName, const Frame& frame) {
    char stamp[40];
    // Six padded fraction digits are needed for the value to read back unchanged: 5 microseconds
    // must print as .000005, not .5.
    std::snprintf(stamp, sizeof stamp, "(%010llu.%06llu) ", static_cast<unsigned long long>(timeUs / 1000000u),
                  static_cast<unsigned long long>(timeUs % 1000000u));
    std::string s = stamp;
    s += interfaceName;
    s += ' ';
    s += formatCompact(frame);
    return s;
}

}  // namespace cli
