/*
 * Walks a capture held whole in memory and turns its packets into CaptureRecords. The first four
 * bytes choose between the pcapng and the pcap walker, and both hand each packet to recordOf,
 * which applies the interface's time offset and decodes the frame. A file that ends early still
 * succeeds, with the complete packets kept and cutShort set; a malformed block fails with why. All
 * field loads go through a ByteOrder, which must be settled from the magic number before other
 * fields are read.
 */
#include "formats/capture_reader.h"

#include <cmath>

#include "formats/byte_fields.h"
#include "formats/capture_frame.h"
#include "formats/pcapng_blocks.h"

namespace cli {

namespace {
using namespace pcapng;
constexpr uint32_t PCAP_MICROSECONDS = 0xA1B2C3D4;
constexpr uint32_t PCAP_NANOSECONDS = 0xA1B23C4D;
constexpr std::size_t PCAP_HEADER_SIZE = 24;
constexpr std::size_t PCAP_RECORD_HEADER_SIZE = 16;

const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Stamps in units of 10^-n or 2^-n seconds, as microseconds.
struct Resolution {
    bool binary = false;
    unsigned exponent = 6;

    // Binary stamps are split so that whole seconds stay exact integers and the fraction alone
    // passes through a double. With exponent 10, 1536 ticks are 1 second and 512 left over, 512 *
    // 1000000 / 1024 = 500000, together 1500000. A shift by 64 or more is undefined in C++, hence
    // the tests.
    uint64_t micros(uint64_t ticks) const {
        if (binary) {
            const uint64_t seconds = exponent >= 64 ? 0 : ticks >> exponent;
            const uint64_t fraction = ticks - (exponent >= 64 ? 0 : seconds << exponent);
            return seconds * 1000000u + static_cast<uint64_t>(std::ldexp(static_cast<double>(fraction) * 1e6,
                                                                         -static_cast<int>(exponent)));
        }
        uint64_t t = ticks;
        // One of the two loops runs at most: exponent 9 divides three times, cutting off what is
        // below a microsecond, and exponent 3 multiplies three times.
        for (unsigned e = exponent; e > 6; --e) t /= 10;
        for (unsigned e = exponent; e < 6; ++e) t *= 10;
        return t;
    }
};

// What an interface description says about the packets that refer to it. Without options the
// stamps are microseconds with no offset.
struct Interface {
    uint16_t linkType = 0;
    std::string name;
    Resolution resolution;
    int64_t offsetSeconds = 0;
};

CaptureRecord recordOf(const Interface& itf, uint64_t timeUs, const uint8_t* packet, std::size_t size) {
    CaptureRecord r;
    r.record.interfaceName = itf.name;
    // An offset of -1 becomes 2^64 - 1, and the sum wraps round to timeUs - 1000000.
    r.record.timeUs = timeUs + static_cast<uint64_t>(itf.offsetSeconds) * 1000000u;  // wraps, as the stamps do
    // A packet of another link type stays in the list as Other, so callers can count it.
    r.kind = itf.linkType == LINKTYPE_CAN_SOCKETCAN ? decodeCaptureFrame(packet, size, r.record.frame) : LogLine::Other;
    return r;
}

// The options of an interface description, from p to end.
void readInterfaceOptions(const ByteOrder& order, const uint8_t* p, const uint8_t* end, Interface& itf) {
    while (end - p >= 4) {
        const uint16_t code = order.u16(p), size = order.u16(p + 2);
        const uint8_t* value = p + 4;
        // An end mark, or a value that would run past the block, ends the list; the options read
        // so far stay in force.
        if (code == 0 || end - value < size) return;
        if (code == IF_NAME) itf.name.assign(reinterpret_cast<const char*>(value), size);
        if (code == IF_TSRESOL && size >= 1) {
            // The top bit selects powers of 2 over powers of 10: 0x8A is 2^-10 seconds, 9 is
            // 10^-9.
            itf.resolution.binary = (value[0] & 0x80) != 0;
            itf.resolution.exponent = value[0] & 0x7F;
        }
        if (code == IF_TSOFFSET && size >= 8) itf.offsetSeconds = static_cast<int64_t>(order.u64(value));
        // Values are padded to four bytes, so a size of 5 moves on by 8. The step stops at end
        // when the last padding is missing.
        const std::ptrdiff_t padded = (size + 3) & ~3;
        p = value + (padded < end - value ? padded : end - value);
    }
}

bool readPcapng(std::string_view bytes, Capture& out, std::string& why) {
    const uint8_t* const begin = bytesOf(bytes);
    std::size_t at = 0;
    ByteOrder order;
    std::vector<Interface> interfaces;
    // Simple packets before the first stamped one get 0 plus their interface's offset.
    uint64_t lastUs = 0;
    for (uint64_t blockNumber = 1; at < bytes.size(); ++blockNumber) {
        const uint8_t* b = begin + at;
        const std::size_t left = bytes.size() - at;
        // The smallest block has 12 bytes: type, length, and the length again at its end.
        if (left < 12) {
            out.cutShort = true;
            return true;
        }
        // The section header's type reads the same in both byte orders, so it is recognized before
        // the order of its section is known.
        const uint32_t type = order.u32(b);
        if (type == SECTION_HEADER) {
            if (left < 28) {
                out.cutShort = true;
                return true;
            }
            const ByteOrder little{false}, big{true};
            // The magic comes before the length is read, because the length is already in the new
            // section's order.
            if (little.u32(b + 8) == BYTE_ORDER_MAGIC) order = little;
            else if (big.u32(b + 8) == BYTE_ORDER_MAGIC) order = big;
            else {
                why = "block " + std::to_string(blockNumber) + ": a section header without its byte-order magic";
                return false;
            }
            // Interface numbers start again from 0 in each section.
            interfaces.clear();
        }
        const uint32_t length = order.u32(b + 4);
        // The minimum of 12 makes every pass move forward and keeps bodyEnd from falling before
        // body.
        if (length < 12 || length % 4 != 0) {
            why = "block " + std::to_string(blockNumber) + ": a block length of " + std::to_string(length);
            return false;
        }
        if (length > left) {
            out.cutShort = true;
            return true;
        }
        const uint8_t* body = b + 8;
        const uint8_t* bodyEnd = b + length - 4;
        if (type == INTERFACE_DESCRIPTION && length >= 20) {
            Interface itf;
            itf.linkType = order.u16(body);
            readInterfaceOptions(order, body + 8, bodyEnd, itf);
            if (itf.name.empty()) itf.name = "if" + std::to_string(interfaces.size());
            interfaces.push_back(itf);
        } else if ((type == ENHANCED_PACKET || type == OBSOLETE_PACKET) && length >= 32) {
            // The obsolete block has a 16-bit interface number followed by a drop count; its
            // stamp, lengths and data lie where the enhanced block has them, so the rest is
            // shared.
            const uint32_t id = type == ENHANCED_PACKET ? order.u32(body) : order.u16(body);
            const uint32_t captured = order.u32(body + 12);
            // A length of at least 32 covers 8 bytes of header, 20 of fields and 4 of trailer, so
            // this difference is not negative.
            if (id >= interfaces.size() || captured > static_cast<std::size_t>(bodyEnd - (body + 20))) {
                why = "block " + std::to_string(blockNumber) + ": a packet of an undescribed interface or longer than its block";
                return false;
            }
            const Interface& itf = interfaces[id];
            const uint64_t ticks = static_cast<uint64_t>(order.u32(body + 4)) << 32 | order.u32(body + 8);
            lastUs = itf.resolution.micros(ticks);
            out.packets.push_back(recordOf(itf, lastUs, body + 20, captured));
        } else if (type == SIMPLE_PACKET && length >= 16 && !interfaces.empty()) {
            // No stamp of its own: it keeps the time of the packet before.
            const std::size_t captured = static_cast<std::size_t>(bodyEnd - (body + 4));
            // The space in the block includes padding: an original length of 13 in 16 bytes gives
            // a packet of 13.
            const uint32_t original = order.u32(body);
            out.packets.push_back(recordOf(interfaces[0], lastUs, body + 4, original < captured ? original : captured));
        }
        // Blocks of other types are stepped over by their length.
        at += length;
    }
    return true;
}

bool readPcap(std::string_view bytes, Capture& out, std::string& why) {
    const uint8_t* const begin = bytesOf(bytes);
    if (bytes.size() < PCAP_HEADER_SIZE) {
        out.cutShort = true;
        return true;
    }
    ByteOrder order;
    // Big-endian is what remains when neither magic matches as little-endian; isPcap is the test
    // that one of them matches at all.
    order.big = loadLe32(begin) != PCAP_MICROSECONDS && loadLe32(begin) != PCAP_NANOSECONDS;
    const bool nanoseconds = order.u32(begin) == PCAP_NANOSECONDS;
    Interface itf;
    itf.name = "if0";
    itf.linkType = static_cast<uint16_t>(order.u32(begin + 20) & 0xFFFF);
    // The one link type holds for the whole file, so another one is an error here, while pcapng
    // marks single packets as Other.
    if (itf.linkType != LINKTYPE_CAN_SOCKETCAN) {
        why = "a pcap file of link type " + std::to_string(itf.linkType) + ", not CAN (" +
              std::to_string(LINKTYPE_CAN_SOCKETCAN) + ")";
        return false;
    }
    std::size_t at = PCAP_HEADER_SIZE;
    while (at < bytes.size()) {
        const uint8_t* r = begin + at;
        const std::size_t left = bytes.size() - at;
        // The header test comes first, so the subtraction cannot wrap below zero.
        if (left < PCAP_RECORD_HEADER_SIZE || order.u32(r + 8) > left - PCAP_RECORD_HEADER_SIZE) {
            out.cutShort = true;
            return true;
        }
        const uint32_t captured = order.u32(r + 8);
        const uint64_t fraction = order.u32(r + 4);
        const uint64_t timeUs = order.u32(r) * uint64_t{1000000} + (nanoseconds ? fraction / 1000 : fraction);
        out.packets.push_back(recordOf(itf, timeUs, r + PCAP_RECORD_HEADER_SIZE, captured));
        at += PCAP_RECORD_HEADER_SIZE + captured;
    }
    return true;
}

bool isPcap(std::string_view bytes) {
    if (bytes.size() < 4) return false;
    const uint32_t le = loadLe32(bytesOf(bytes)), be = loadBe32(bytesOf(bytes));
    return le == PCAP_MICROSECONDS || le == PCAP_NANOSECONDS || be == PCAP_MICROSECONDS || be == PCAP_NANOSECONDS;
}

bool isPcapng(std::string_view bytes) { return bytes.size() >= 4 && loadLe32(bytesOf(bytes)) == SECTION_HEADER; }
}  // namespace

bool isCapture(std::string_view bytes) { return isPcapng(bytes) || isPcap(bytes); }

bool readCapture(std::string_view bytes, Capture& out, std::string& why) {
    Capture capture;
    const bool ok = isPcapng(bytes) ? readPcapng(bytes, capture, why) : readPcap(bytes, capture, why);
    if (!ok) return false;
    // Reached on success alone, so a failed read leaves out as the caller had it.
    out = std::move(capture);
    return true;
}

}  // namespace cli
