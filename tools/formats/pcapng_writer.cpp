/*
 * Appends pcapng blocks to a byte vector owned by the caller. Each public function opens a block,
 * writes its fixed fields and options or packet, and closes it, which fills in the length. Call
 * appendSectionHeader first, then appendInterface for each channel, then appendPacket, whose
 * interfaceId refers to that order.
 */
#include "formats/pcapng_writer.h"

#include "formats/byte_fields.h"
#include "formats/capture_frame.h"
#include "formats/pcapng_blocks.h"

namespace cli {

namespace {
using namespace pcapng;
constexpr uint8_t MICROSECONDS = 6;  // if_tsresol: 10^-6 s

// Opens a block: its type and a length patched in by closeBlock.
std::size_t openBlock(std::vector<uint8_t>& out, uint32_t type) {
    // An offset rather than a pointer, because later appends may move the vector's storage.
    const std::size_t start = out.size();
    appendLe32(out, type);
    appendLe32(out, 0);
    return start;
}

void closeBlock(std::vector<uint8_t>& out, std::size_t start) {
    // The added 4 counts the trailing copy of the length. A packet block has 28 bytes before the
    // frame, 16 of frame and this copy: 48.
    const uint32_t length = static_cast<uint32_t>(out.size() - start + 4);
    for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<uint8_t>(length >> (8 * i));
    appendLe32(out, length);
}

// An option: code, length, value padded to 32 bits.
void appendOption(std::vector<uint8_t>& out, uint16_t code, const uint8_t* value, std::size_t size) {
    appendLe16(out, code);
    // The length leaves out the padding: the one-byte resolution option says 1 and is followed by
    // three zero bytes. Padding is measured from the start of out, so a block must begin at a
    // multiple of four.
    appendLe16(out, static_cast<uint16_t>(size));
    out.insert(out.end(), value, value + size);
    while (out.size() % 4 != 0) out.push_back(0);
}

void appendText(std::vector<uint8_t>& out, uint16_t code, std::string_view text) {
    appendOption(out, code, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void endOptions(std::vector<uint8_t>& out) {
    appendLe16(out, OPTION_END);
    appendLe16(out, 0);
}
}  // namespace

void appendSectionHeader(std::vector<uint8_t>& out, std::string_view application) {
    const std::size_t start = openBlock(out, SECTION_HEADER);
    appendLe32(out, BYTE_ORDER_MAGIC);
    appendLe16(out, 1);  // version 1.0
    appendLe16(out, 0);
    appendLe32(out, 0xFFFFFFFFu);  // section length not given
    appendLe32(out, 0xFFFFFFFFu);
    appendText(out, SHB_USER_APPLICATION, application);
    endOptions(out);
    closeBlock(out, start);
}

void appendInterface(std::vector<uint8_t>& out, std::string_view name) {
    const std::size_t start = openBlock(out, INTERFACE_DESCRIPTION);
    appendLe16(out, LINKTYPE_CAN_SOCKETCAN);
    appendLe16(out, 0);
    appendLe32(out, CAPTURE_FRAME_SIZE);  // snap length
    appendText(out, IF_NAME, name);
    appendOption(out, IF_TSRESOL, &MICROSECONDS, 1);
    endOptions(out);
    closeBlock(out, start);
}

void appendPacket(std::vector<uint8_t>& out, uint32_t interfaceId, uint64_t timeUs, const Frame& frame) {
    const std::size_t start = openBlock(out, ENHANCED_PACKET);
    appendLe32(out, interfaceId);
    // The format wants the upper half of the stamp first, although each half is little-endian.
    appendLe32(out, static_cast<uint32_t>(timeUs >> 32));
    appendLe32(out, static_cast<uint32_t>(timeUs));
    appendLe32(out, CAPTURE_FRAME_SIZE);  // captured
    appendLe32(out, CAPTURE_FRAME_SIZE);  // on the wire
    uint8_t packet[CAPTURE_FRAME_SIZE];
    encodeCaptureFrame(frame, packet);
    // No padding is added here, as the 16 bytes already end on a 32-bit boundary.
    out.insert(out.end(), packet, packet + CAPTURE_FRAME_SIZE);
    closeBlock(out, start);
}

}  // namespace cli
