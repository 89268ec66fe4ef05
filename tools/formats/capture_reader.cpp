/*
 * Reads a capture packet by packet. The first call of next looks at four bytes to choose between
 * pcapng and pcap, and later calls go straight to nextPcapng or nextPcap. Both collect the current
 * block in block_ through readBlock and finish in recordOf, which adds the interface's time offset
 * and decodes the frame. In pcapng, big_ and interfaces_ change as section headers and interface
 * descriptions go by, so blocks have to be taken in file order; block types without a branch are
 * passed over.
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
// Longer blocks and packets than any capture of CAN frames holds; a length
// beyond it is a damaged file, not something to allocate for.
constexpr uint32_t MAX_BLOCK = 1u << 24;

const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Turns ticks into microseconds, rounding down. Decimal: with exponent 9, 1500000000 is divided by
// 10 three times and gives 1500000; with exponent 3, 1500 is multiplied up to the same. Binary:
// with exponent 10, 1536 ticks are 1 second and 512 ticks left, and 512 * 1000000 / 1024 = 500000
// makes 1500000.
uint64_t microsOf(const CaptureInterface& itf, uint64_t ticks) {
    const unsigned exponent = itf.exponent;
    if (itf.binaryResolution) {
        // Shifting a 64-bit value by 64 or more is undefined, so such an exponent counts all ticks
        // as fraction. Whole seconds are split off to stay exact in integers; only the fraction
        // goes through a double.
        const uint64_t seconds = exponent >= 64 ? 0 : ticks >> exponent;
        const uint64_t fraction = ticks - (exponent >= 64 ? 0 : seconds << exponent);
        return seconds * 1000000u +
               static_cast<uint64_t>(std::ldexp(static_cast<double>(fraction) * 1e6, -static_cast<int>(exponent)));
    }
    uint64_t t = ticks;
    for (unsigned e = exponent; e > 6; --e) t /= 10;
    for (unsigned e = exponent; e < 6; ++e) t *= 10;
    return t;
}

CaptureRecord recordOf(const CaptureInterface& itf, uint64_t timeUs, const uint8_t* packet, std::size_t size) {
    CaptureRecord r;
    r.record.interfaceName = itf.name;
    // A negative offset works through the wrap too: -1 second takes 1000000 off the time.
    r.record.timeUs = timeUs + static_cast<uint64_t>(itf.offsetSeconds) * 1000000u;  // wraps, as the stamps do
    // A packet of another link type is still returned, as Other, without being decoded.
    r.kind = itf.linkType == LINKTYPE_CAN_SOCKETCAN ? decodeCaptureFrame(packet, size, r.record.frame) : LogLine::Other;
    return r;
}

// The options of an interface description, from p to end. A name ends at
// its first NUL: some writers pad it with NULs ("can0\0\0\0\0").
void readInterfaceOptions(const ByteOrder& order, const uint8_t* p, const uint8_t* end, CaptureInterface& itf) {
    while (end - p >= 4) {
        const uint16_t code = order.u16(p), size = order.u16(p + 2);
        const uint8_t* value = p + 4;
        // The end marker, or a size running past the block, ends the list; options read before it
        // stay in force.
        if (code == 0 || end - value < size) return;
        if (code == IF_NAME) {
            const std::string_view text(reinterpret_cast<const char*>(value), size);
            itf.name = std::string(text.substr(0, text.find('\0')));
        }
        if (code == IF_TSRESOL && size >= 1) {
            // The top bit selects powers of two and the low seven bits are the exponent: 0x09
            // means 10^-9, 0x8A means 2^-10 seconds.
            itf.binaryResolution = (value[0] & 0x80) != 0;
            itf.exponent = value[0] & 0x7F;
        }
        if (code == IF_TSOFFSET && size >= 8) itf.offsetSeconds = static_cast<int64_t>(order.u64(value));
        // Values are padded to four bytes, so a size of 5 takes 8. The step is held to end in case
        // the last padding is absent.
        const std::ptrdiff_t padded = (size + 3) & ~3;
        p = value + (padded < end - value ? padded : end - value);
    }
}

bool isPcap(std::string_view bytes) {
    if (bytes.size() < 4) return false;
    const uint32_t le = loadLe32(bytesOf(bytes)), be = loadBe32(bytesOf(bytes));
    return le == PCAP_MICROSECONDS || le == PCAP_NANOSECONDS || be == PCAP_MICROSECONDS || be == PCAP_NANOSECONDS;
}

// The section header type reads the same in either byte order, so a little-endian load serves for
// both.
bool isPcapng(std::string_view bytes) { return bytes.size() >= 4 && loadLe32(bytesOf(bytes)) == SECTION_HEADER; }
}  // namespace

bool isCapture(std::string_view bytes) { return isPcapng(bytes) || isPcap(bytes); }

// Appends to block_, so earlier bytes keep their offsets, but the resize can move the storage:
// pointers into it must be fetched again after each call.
bool CaptureReader::readBlock(std::size_t n) {
    const std::size_t had = block_.size();
    block_.resize(had + n);
    if (in_.read(block_.data() + had, n) == n) return true;
    cutShort_ = true;
    return false;
}

bool CaptureReader::next(CaptureRecord& out, std::string& why) {
    why.clear();
    if (!started_) {
        // Set before the header is read, so a failed startPcap is not repeated; later calls stop
        // in nextPcap at the empty interfaces_.
        started_ = true;
        pcapng_ = isPcapng(in_.peek(4));
        if (!pcapng_ && !startPcap(why)) return false;
    }
    return pcapng_ ? nextPcapng(out, why) : nextPcap(out, why);
}

bool CaptureReader::nextPcapng(CaptureRecord& out, std::string& why) {
    for (;;) {
        ++blockNumber_;
        block_.clear();
        // No byte left is a clean end; a block that starts and stops short sets cutShort_. Twelve
        // bytes are the smallest block and reach the magic of a section header.
        if (in_.peek(1).empty() || !readBlock(12)) return false;
        const uint8_t* b = block_.data();
        ByteOrder order{big_};
        const uint32_t type = order.u32(b);
        if (type == SECTION_HEADER) {
            const ByteOrder little{false}, big{true};
            // Each section may have its own byte order, and the length below can be read only once
            // it is known.
            if (little.u32(b + 8) == BYTE_ORDER_MAGIC) big_ = false;
            else if (big.u32(b + 8) == BYTE_ORDER_MAGIC) big_ = true;
            else {
                why = "block " + std::to_string(blockNumber_) + ": a section header without its byte-order magic";
                return false;
            }
            order = ByteOrder{big_};
            // Interface numbers start again from 0 in each section.
            interfaces_.clear();
        }
        const uint32_t length = order.u32(b + 4);
        // The length counts the whole block, including the 12 bytes already read; a smaller one
        // would wrap in the subtraction below.
        if (length < 12 || length % 4 != 0 || length > MAX_BLOCK) {
            why = "block " + std::to_string(blockNumber_) + ": a block length of " + std::to_string(length);
            return false;
        }
        if (!readBlock(length - 12)) return false;
        b = block_.data();
        const uint8_t* body = b + 8;
        // The last four bytes repeat the block length and are not part of the body.
        const uint8_t* bodyEnd = b + length - 4;
        if (type == INTERFACE_DESCRIPTION && length >= 20) {
            CaptureInterface itf;
            itf.linkType = order.u16(body);
            readInterfaceOptions(order, body + 8, bodyEnd, itf);
            if (itf.name.empty()) itf.name = "if" + std::to_string(interfaces_.size());
            interfaces_.push_back(itf);
        } else if ((type == ENHANCED_PACKET || type == OBSOLETE_PACKET) && length >= 32) {
            // The obsolete packet has a 16-bit interface number where the enhanced one has 32
            // bits; the fields used after it lie at the same offsets.
            const uint32_t id = type == ENHANCED_PACKET ? order.u32(body) : order.u16(body);
            const uint32_t captured = order.u32(body + 12);
            if (id >= interfaces_.size() || captured > static_cast<std::size_t>(bodyEnd - (body + 20))) {
                why = "block " + std::to_string(blockNumber_) +
                      ": a packet of an undescribed interface or longer than its block";
                return false;
            }
            const CaptureInterface& itf = interfaces_[id];
            // The high word comes first in either byte order, so ByteOrder::u64 would swap the
            // halves of a little-endian stamp.
            const uint64_t ticks = static_cast<uint64_t>(order.u32(body + 4)) << 32 | order.u32(body + 8);
            // Kept without the interface's offset, since recordOf adds that for simple packets as
            // well.
            lastUs_ = microsOf(itf, ticks);
            out = recordOf(itf, lastUs_, body + 20, captured);
            return true;
        } else if (type == SIMPLE_PACKET && length >= 16 && !interfaces_.empty()) {
            // No stamp of its own: it keeps the time of the packet before.
            const std::size_t captured = static_cast<std::size_t>(bodyEnd - (body + 4));
            // Only the original length is stored. It trims the padding (14 in a 16-byte body gives
            // 14), and the body's size limits it when the capture cut the packet.
            const uint32_t original = order.u32(body);
            out = recordOf(interfaces_[0], lastUs_, body + 4, original < captured ? original : captured);
            return true;
        }
    }
}

bool CaptureReader::startPcap(std::string& why) {
    block_.clear();
    if (!readBlock(PCAP_HEADER_SIZE)) return false;
    const uint8_t* h = block_.data();
    // Anything but a little-endian magic is taken as big-endian; telling a pcap file from other
    // input is the work of isCapture.
    big_ = loadLe32(h) != PCAP_MICROSECONDS && loadLe32(h) != PCAP_NANOSECONDS;
    const ByteOrder order{big_};
    nanoseconds_ = order.u32(h) == PCAP_NANOSECONDS;
    CaptureInterface itf;
    itf.name = "if0";
    itf.linkType = static_cast<uint16_t>(order.u32(h + 20) & 0xFFFF);
    if (itf.linkType != LINKTYPE_CAN_SOCKETCAN) {
        why = "a pcap file of link type " + std::to_string(itf.linkType) + ", not CAN (" +
              std::to_string(LINKTYPE_CAN_SOCKETCAN) + ")";
        return false;
    }
    interfaces_.assign(1, itf);
    return true;
}

bool CaptureReader::nextPcap(CaptureRecord& out, std::string& why) {
    if (interfaces_.empty()) return false;  // the header was cut short
    ++blockNumber_;
    block_.clear();
    if (in_.peek(1).empty() || !readBlock(PCAP_RECORD_HEADER_SIZE)) return false;
    const ByteOrder order{big_};
    const uint32_t captured = order.u32(block_.data() + 8);
    if (captured > MAX_BLOCK) {
        why = "packet " + std::to_string(blockNumber_) + ": a length of " + std::to_string(captured);
        return false;
    }
    if (!readBlock(captured)) return false;
    // Fetched after the second readBlock, which may have moved the block.
    const uint8_t* r = block_.data();
    const uint64_t fraction = order.u32(r + 4);
    // The 64-bit factor widens the product, as seconds times 1000000 does not fit 32 bits.
    // Nanoseconds are cut to whole microseconds: 1500 becomes 1.
    const uint64_t timeUs = order.u32(r) * uint64_t{1000000} + (nanoseconds_ ? fraction / 1000 : fraction);
    out = recordOf(interfaces_[0], timeUs, r + PCAP_RECORD_HEADER_SIZE, captured);
    return true;
}

}  // namespace cli
