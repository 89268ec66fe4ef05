/*
 * Writes and checks the framing of control packets; the pipe reader decodes a header first to
 * learn how many payload bytes to read next.
 */
#include "extcap/control_packet.h"

namespace cli {
namespace extcap {

namespace {
constexpr uint8_t SYNC = 'T';
}  // namespace

void appendControlPacket(std::vector<uint8_t>& out, uint8_t control, uint8_t command, std::string_view payload) {
    if (payload.size() > CONTROL_PAYLOAD_MAX) payload = payload.substr(0, CONTROL_PAYLOAD_MAX);
    // The control and command bytes count too: a payload of 3 gives 00 00 05, the largest, 65535,
    // gives 01 00 01.
    const uint32_t length = static_cast<uint32_t>(payload.size() + 2);
    out.push_back(SYNC);
    out.push_back(static_cast<uint8_t>(length >> 16));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(control);
    out.push_back(command);
    out.insert(out.end(), payload.begin(), payload.end());
}

bool decodeControlHeader(const uint8_t header[CONTROL_HEADER_SIZE], ControlPacket& out, std::size_t& payloadSize) {
    const uint32_t length = static_cast<uint32_t>(header[1]) << 16 | static_cast<uint32_t>(header[2]) << 8 | header[3];
    // The lower bound keeps length - 2 from wrapping; the upper one caps what the reader
    // allocates.
    if (header[0] != SYNC || length < 2 || length > CONTROL_PAYLOAD_MAX + 2) return false;
    out.control = header[4];
    out.command = header[5];
    out.payload.clear();
    payloadSize = length - 2;
    return true;
}

}  // namespace extcap
}  // namespace cli
