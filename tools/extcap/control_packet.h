// The packets of an extcap program's control pipes: 'T', the length of what
// follows as 3 bytes big-endian (payload + 2), the control number, the
// command, then up to 65535 bytes of payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {
namespace extcap {

enum Command : uint8_t {
    COMMAND_INITIALIZED = 0,
    COMMAND_SET = 1,
    COMMAND_ADD = 2,
    COMMAND_REMOVE = 3,
    COMMAND_ENABLE = 4,
    COMMAND_DISABLE = 5,
    COMMAND_STATUSBAR = 6,
    COMMAND_INFORMATION = 7,
    COMMAND_WARNING = 8,
    COMMAND_ERROR = 9,
};

constexpr std::size_t CONTROL_HEADER_SIZE = 6;
constexpr std::size_t CONTROL_PAYLOAD_MAX = 65535;

struct ControlPacket {
    uint8_t control = 0;
    uint8_t command = 0;
    std::string payload;
};

// Appends one packet; a payload beyond the limit is cut to it.
void appendControlPacket(std::vector<uint8_t>& out, uint8_t control, uint8_t command, std::string_view payload);

// Reads the header: false for one that does not start with 'T' or is too
// short to hold the control number and command. payloadSize is what follows.
bool decodeControlHeader(const uint8_t header[CONTROL_HEADER_SIZE], ControlPacket& out, std::size_t& payloadSize);

}  // namespace extcap
}  // namespace cli
