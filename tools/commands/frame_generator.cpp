/*
 * Turns pattern texts into Pattern values and produces frames from them. The parse functions fill
 * a local Pattern and write out only on success. FrameGenerator copies the settings, and next
 * settles the flags first, because the identifier's range depends on the extended flag, then the
 * length, then the data. One random engine serves every random choice, while separate counters
 * drive the incrementing patterns.
 */
#include "commands/frame_generator.h"

#include "formats/hex.h"

namespace cli {

namespace {
bool parseModeLetter(std::string_view text, Pattern& out) {
    if (text == "r") {
        out.kind = PatternKind::Random;
        return true;
    }
    if (text == "i") {
        out.kind = PatternKind::Increment;
        return true;
    }
    return false;
}
}  // namespace

bool parseIdPattern(std::string_view text, Pattern& out, std::string& why) {
    Pattern p;
    if (parseModeLetter(text, p)) {
        out = p;
        return true;
    }
    if (!parseHex32(text, p.value) || p.value > MAX_EXTENDED_ID) {
        why = "identifier mode is r, i or a hex identifier up to 1FFFFFFF";
        return false;
    }
    p.kind = PatternKind::Fixed;
    // Eight digits or a value above 7FF ask for an extended identifier: "00000123" is wide
    // although 123 would fit a standard one.
    p.wide = text.size() == 8 || p.value > MAX_STANDARD_ID;
    out = p;
    return true;
}

bool parseLengthPattern(std::string_view text, Pattern& out, std::string& why) {
    Pattern p;
    if (parseModeLetter(text, p)) {
        out = p;
        return true;
    }
    if (text.size() != 1 || text[0] < '0' || text[0] > '8') {
        why = "length mode is r, i or a length 0..8";
        return false;
    }
    p.kind = PatternKind::Fixed;
    p.value = static_cast<uint32_t>(text[0] - '0');
    out = p;
    return true;
}

bool parseDataPattern(std::string_view text, Pattern& out, std::string& why) {
    Pattern p;
    if (parseModeLetter(text, p)) {
        out = p;
        return true;
    }
    // Set before the checks, so each refusal below can simply return false.
    why = "data mode is r, i or 1 to 8 hex bytes like DEADBEEF";
    if (text.empty() || text.size() % 2 != 0 || text.size() > 16) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        p.bytes[p.byteCount++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    p.kind = PatternKind::Fixed;
    out = p;
    return true;
}

FrameGenerator::FrameGenerator(const GenSettings& settings, uint32_t seed) : settings_(settings), random_(seed) {
    // Fixed data without a given length sets the length too: DEADBEEF gives 4-byte frames.
    if (settings_.data.kind == PatternKind::Fixed && !settings_.lengthGiven) {
        settings_.length.kind = PatternKind::Fixed;
        settings_.length.value = settings_.data.byteCount;
    }
}

uint32_t FrameGenerator::nextId(bool extended) {
    const uint32_t max = extended ? MAX_EXTENDED_ID : MAX_STANDARD_ID;
    switch (settings_.id.kind) {
    case PatternKind::Fixed: return settings_.id.value;
    // The mask wraps the counter, so a standard identifier goes from 7FF back to 0.
    case PatternKind::Increment: return idCounter_++ & max;
    case PatternKind::Random: break;
    }
    return std::uniform_int_distribution<uint32_t>(0, max)(random_);
}

// An incrementing payload needs at least one byte to show its count.
uint8_t FrameGenerator::nextLength() {
    const uint32_t low = settings_.data.kind == PatternKind::Increment ? 1 : 0;
    uint32_t n = 0;
    switch (settings_.length.kind) {
    case PatternKind::Fixed: n = settings_.length.value; break;
    // With low at 1 the lengths run 1 to 8 and start over; with 0 they run 0 to 8.
    case PatternKind::Increment: n = low + lengthCounter_++ % (MAX_DATA_LENGTH + 1 - low); break;
    case PatternKind::Random: n = std::uniform_int_distribution<uint32_t>(low, MAX_DATA_LENGTH)(random_); break;
    }
    // A fixed length of 0 is raised to 1 when the data increments.
    return static_cast<uint8_t>(n < low ? low : n);
}

void FrameGenerator::fillData(Frame& f) {
    switch (settings_.data.kind) {
    case PatternKind::Fixed:
        for (uint8_t i = 0; i < settings_.data.byteCount; ++i) f.data[i] = settings_.data.bytes[i];
        break;
    case PatternKind::Increment:
        // Lowest byte first: a count of 0x0102 gives 02 01 and then zeros.
        for (int i = 0; i < 8; ++i) f.data[i] = static_cast<uint8_t>(dataCounter_ >> (8 * i));
        ++dataCounter_;
        break;
    case PatternKind::Random:
        for (uint8_t& b : f.data) b = static_cast<uint8_t>(random_());
        break;
    }
    // Bytes beyond the payload are cleared, whatever the pattern wrote there.
    for (uint8_t i = payloadBytes(f); i < 8; ++i) f.data[i] = 0;
}

Frame FrameGenerator::next() {
    Frame f;
    bool extended = settings_.extended || (settings_.id.kind == PatternKind::Fixed && settings_.id.wide);
    bool remote = settings_.remote;
    if (settings_.mix) {
        // mix can only add the extended flag, never remove it, but it replaces the remote setting.
        extended = extended || (random_() & 1u);
        remote = random_() & 1u;
    }
    f.extended = extended;
    f.remote = remote;
    f.id = nextId(extended);
    f.length = nextLength();
    // Remote frames skip this, so they do not advance dataCounter_.
    if (!remote) fillData(f);
    return f;
}

}  // namespace cli
