#include "formats/socketcand_text.h"

#include <cstdio>

#include "formats/hex.h"

namespace cli {

Cut cutElement(std::string& pending, std::string& element, std::size_t maxLength) {
    const std::size_t start = pending.find('<');
    if (start == std::string::npos) {
        pending.clear();
        return Cut::NeedMore;
    }
    if (start != 0) pending.erase(0, start);
    const std::size_t stop = pending.find('>', 1);
    if (stop == std::string::npos) return pending.size() > maxLength ? Cut::TooLong : Cut::NeedMore;
    if (stop + 1 > maxLength) {
        pending.erase(0, stop + 1);
        return Cut::TooLong;
    }
    element.assign(pending, 0, stop + 1);
    pending.erase(0, stop + 1);
    return Cut::Element;
}

std::vector<std::string_view> elementWords(std::string_view element) {
    std::vector<std::string_view> words;
    if (element.size() < 2 || element.front() != '<' || element.back() != '>') return words;
    std::string_view inner = element.substr(1, element.size() - 2);
    std::size_t i = 0;
    while (i < inner.size()) {
        while (i < inner.size() && (inner[i] == ' ' || inner[i] == '\t' || inner[i] == '\r' || inner[i] == '\n')) ++i;
        const std::size_t begin = i;
        while (i < inner.size() && inner[i] != ' ' && inner[i] != '\t' && inner[i] != '\r' && inner[i] != '\n') ++i;
        if (i > begin) words.push_back(inner.substr(begin, i - begin));
    }
    return words;
}

namespace {
bool decimal(std::string_view text, uint64_t& value, uint64_t max) {
    return text.size() <= 20 && parseDecimal(text, value) && value <= max;
}

// An identifier as socketcand reads it: hex; 8 digits mean extended.
bool identifier(std::string_view text, Frame& f) {
    uint32_t id = 0;
    if (!parseHex32(text, id) || id > MAX_EXTENDED_ID) return false;
    f.id = id;
    f.extended = text.size() == 8 || id > MAX_STANDARD_ID;
    return true;
}

// "ID DLC b0 b1 ...": the byte count must match the length code.
bool frameWords(const std::vector<std::string_view>& w, std::size_t at, Frame& f, std::string& why) {
    if (w.size() < at + 2 || !identifier(w[at], f)) {
        why = "bad identifier";
        return false;
    }
    uint64_t dlc = 0;
    if (!decimal(w[at + 1], dlc, MAX_DATA_LENGTH)) {
        why = "bad length";
        return false;
    }
    if (w.size() != at + 2 + dlc) {
        why = "data does not match its length";
        return false;
    }
    f.length = static_cast<uint8_t>(dlc);
    for (std::size_t i = 0; i < dlc; ++i) {
        uint32_t byte = 0;
        const std::string_view b = w[at + 2 + i];
        if (b.size() > 2 || !parseHex32(b, byte)) {
            why = "bad data byte";
            return false;
        }
        f.data[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

bool interval(std::string_view sec, std::string_view usec, uint64_t& us) {
    uint64_t s = 0, u = 0;
    if (!decimal(sec, s, 86400u * 365u) || !decimal(usec, u, 1000000000u)) return false;
    us = s * 1000000u + u;
    return true;
}

Request malformed(RequestKind kind, const std::string& what) {
    Request r;
    r.kind = RequestKind::Malformed;
    static const char* const NAMES[] = {"open", "rawmode", "bcmmode", "controlmode", "isotpmode", "echo",
                                        "send", "add", "update", "delete", "filter", "subscribe",
                                        "unsubscribe", "statistics", "status", "bit timing", "control modes"};
    r.why = std::string("syntax error in ") + NAMES[static_cast<int>(kind)] + " command: " + what;
    return r;
}

bool flag(std::string_view w, bool& out) {
    if (w != "0" && w != "1") return false;
    out = w == "1";
    return true;
}
}  // namespace

Request parseRequest(std::string_view element) {
    const std::vector<std::string_view> w = elementWords(element);
    Request r;
    if (w.empty()) return r;
    const std::string_view verb = w[0];
    std::string why;
    struct Bare {
        const char* word;
        RequestKind kind;
    };
    static const Bare BARE[] = {{"rawmode", RequestKind::RawMode},         {"bcmmode", RequestKind::BcmMode},
                                {"controlmode", RequestKind::ControlMode}, {"isotpmode", RequestKind::IsotpMode},
                                {"echo", RequestKind::Echo},               {"status", RequestKind::Status}};
    for (const Bare& b : BARE) {
        if (verb != b.word) continue;
        if (w.size() != 1) return malformed(b.kind, "no arguments expected");
        r.kind = b.kind;
        return r;
    }
    if (verb == "open") {
        if (w.size() != 2 || w[1].size() > 16) return malformed(RequestKind::Open, "one bus name of up to 16 characters");
        r.kind = RequestKind::Open;
        r.bus = std::string(w[1]);
        return r;
    }
    if (verb == "send" || verb == "update") {
        const RequestKind kind = verb == "send" ? RequestKind::Send : RequestKind::Update;
        if (!frameWords(w, 1, r.frame, why)) return malformed(kind, why);
        r.kind = kind;
        return r;
    }
    if (verb == "add" || verb == "filter") {
        const RequestKind kind = verb == "add" ? RequestKind::Add : RequestKind::Filter;
        if (w.size() < 3 || !interval(w[1], w[2], r.intervalUs)) return malformed(kind, "bad interval");
        if (!frameWords(w, 3, r.frame, why)) return malformed(kind, why);
        r.kind = kind;
        return r;
    }
    if (verb == "delete" || verb == "unsubscribe") {
        const RequestKind kind = verb == "delete" ? RequestKind::Delete : RequestKind::Unsubscribe;
        if (w.size() != 2 || !identifier(w[1], r.frame)) return malformed(kind, "bad identifier");
        r.kind = kind;
        return r;
    }
    if (verb == "subscribe") {
        if (w.size() != 4 || !interval(w[1], w[2], r.intervalUs)) return malformed(RequestKind::Subscribe, "bad interval");
        if (!identifier(w[3], r.frame)) return malformed(RequestKind::Subscribe, "bad identifier");
        r.kind = RequestKind::Subscribe;
        return r;
    }
    if (verb == "statistics") {
        uint64_t ms = 0;
        if (w.size() != 2 || !decimal(w[1], ms, 86400000u)) return malformed(RequestKind::Statistics, "bad interval");
        r.kind = RequestKind::Statistics;
        r.intervalUs = ms * 1000u;
        return r;
    }
    // "< can0 B bitrate sample_point tq prop_seg phase_seg1 phase_seg2 sjw brp >"
    // and "< can0 C listen_only loopback three_samples >".
    if (w.size() >= 2 && w[1] == "B") {
        uint64_t rate = 0;
        if (w.size() != 10 || w[0].size() > 16 || !decimal(w[2], rate, 1000000u)) {
            return malformed(RequestKind::BitTiming, "bus B bitrate sample_point tq prop_seg phase_seg1 phase_seg2 sjw brp");
        }
        r.kind = RequestKind::BitTiming;
        r.bus = std::string(w[0]);
        r.bitRate = static_cast<uint32_t>(rate);
        return r;
    }
    if (w.size() >= 2 && w[1] == "C") {
        if (w.size() != 5 || w[0].size() > 16 || !flag(w[2], r.listenOnly) || !flag(w[3], r.loopback) ||
            !flag(w[4], r.threeSamples)) {
            return malformed(RequestKind::ControlModes, "bus C listen_only loopback three_samples (each 0 or 1)");
        }
        r.kind = RequestKind::ControlModes;
        r.bus = std::string(w[0]);
        return r;
    }
    return r;  // Unknown
}

namespace {
void appendStamp(std::string& s, uint64_t wallUs) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu.%06llu", static_cast<unsigned long long>(wallUs / 1000000u),
                  static_cast<unsigned long long>(wallUs % 1000000u));
    s += buf;
}

void appendHex(std::string& s, uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) s += HEX_UPPER[(value >> shift) & 0xF];
}
}  // namespace

std::string formatFrame(const Frame& frame, uint64_t wallUs, bool spaced) {
    std::string s = "< frame ";
    s.reserve(48);
    if (frame.extended) appendHex(s, frame.id & MAX_EXTENDED_ID, 8);
    else appendHex(s, frame.id & MAX_STANDARD_ID, 3);
    s += ' ';
    appendStamp(s, wallUs);
    s += ' ';
    const uint8_t n = payloadBytes(frame);
    for (uint8_t i = 0; i < n; ++i) {
        appendHex(s, frame.data[i], 2);
        if (spaced) s += ' ';
    }
    s += " >";
    return s;
}

std::string formatError(uint32_t classes, uint64_t wallUs) {
    std::string s = "< error ";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03X ", static_cast<unsigned>(classes & MAX_EXTENDED_ID));
    s += buf;
    appendStamp(s, wallUs);
    s += " >";
    return s;
}

std::string formatStatistics(uint64_t rxBytes, uint64_t rxFrames, uint64_t txBytes, uint64_t txFrames) {
    // socketcand prints the kernel's 32-bit counters; these wrap the same way.
    char buf[96];
    std::snprintf(buf, sizeof buf, "< stat %u %u %u %u >", static_cast<unsigned>(rxBytes),
                  static_cast<unsigned>(rxFrames), static_cast<unsigned>(txBytes), static_cast<unsigned>(txFrames));
    return buf;
}

std::string formatBeacon(std::string_view host, std::string_view url, const std::vector<std::string>& buses) {
    std::string s = "<CANBeacon name=\"" + std::string(host) +
                    "\" type=\"adapter\" description=\"dualcan serve\">\n<URL>" + std::string(url) + "</URL>";
    for (const std::string& b : buses) s += "<Bus name=\"" + b + "\"/>";
    s += "</CANBeacon>";
    return s;
}

namespace {
bool parseStampText(std::string_view text, uint64_t& us) {
    const std::size_t dot = text.find('.');
    uint64_t sec = 0, frac = 0;
    if (dot == std::string_view::npos) return decimal(text, sec, UINT64_MAX / 1000000u) && ((us = sec * 1000000u), true);
    const std::string_view f = text.substr(dot + 1);
    if (f.empty() || f.size() > 6 || !decimal(text.substr(0, dot), sec, UINT64_MAX / 1000000u) ||
        !decimal(f, frac, 999999u)) {
        return false;
    }
    for (std::size_t i = f.size(); i < 6; ++i) frac *= 10;
    us = sec * 1000000u + frac;
    return true;
}
}  // namespace

Reply parseReply(std::string_view element) {
    const std::vector<std::string_view> w = elementWords(element);
    Reply r;
    if (w.empty()) return r;
    if (w[0] == "hi" && w.size() == 1) r.kind = ReplyKind::Hi;
    else if (w[0] == "ok" && w.size() == 1) r.kind = ReplyKind::Ok;
    else if (w[0] == "echo" && w.size() == 1) r.kind = ReplyKind::Echo;
    else if (w[0] == "frame" && w.size() >= 3) {
        if (!identifier(w[1], r.frame) || !parseStampText(w[2], r.wallUs)) return r;
        // Data as one hex string (rawmode) or as bytes with spaces (bcmmode).
        std::string hex;
        for (std::size_t i = 3; i < w.size(); ++i) hex += w[i];
        if (hex.size() % 2 != 0 || hex.size() > 16) return r;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
            if (hi < 0 || lo < 0) return r;
            r.frame.data[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
        }
        r.frame.length = static_cast<uint8_t>(hex.size() / 2);
        r.kind = ReplyKind::Frame;
    } else if (w[0] == "error") {
        r.kind = ReplyKind::Error;
        uint32_t classes = 0;
        if (w.size() >= 3 && w[1].size() <= 8 && parseHex32(w[1], classes) && parseStampText(w[2], r.wallUs)) {
            r.errorFrame = true;
            r.classes = classes;
        }
        const std::size_t at = element.find("error") + 5;
        const std::size_t end = element.rfind('>');
        r.text = std::string(element.substr(at, end - at));
        while (!r.text.empty() && r.text.front() == ' ') r.text.erase(0, 1);
        while (!r.text.empty() && r.text.back() == ' ') r.text.pop_back();
    } else if (w[0] == "stat") {
        r.kind = ReplyKind::Stat;
    } else if (w[0] == "status") {
        r.kind = ReplyKind::Status;
        for (std::size_t i = 1; i < w.size(); ++i) r.text += (i > 1 ? " " : "") + std::string(w[i]);
    }
    return r;
}

}  // namespace cli
