// One CAN frame as captures of link type LINKTYPE_CAN_SOCKETCAN (227) hold
// it: the 16 bytes of a SocketCAN classic frame, with the identifier word
// big-endian.
//
//   offset 0  u32 big-endian  identifier, flags 0x80000000 extended,
//                             0x40000000 remote, 0x20000000 error frame
//   offset 4  u8              length (a remote frame's requested length)
//   offset 5  u8              flags (0x04: CAN FD frame)
//   offset 6  u8              reserved, 0
//   offset 7  u8              data length code 9 to 15 of a frame of length 8
//   offset 8  u8[8]           data, zero beyond the length
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/frame.h"
#include "formats/frame_syntax.h"

namespace cli {

constexpr uint16_t LINKTYPE_CAN_SOCKETCAN = 227;
constexpr std::size_t CAPTURE_FRAME_SIZE = 16;

constexpr uint32_t CAPTURE_EXTENDED = 0x80000000u;
constexpr uint32_t CAPTURE_REMOTE = 0x40000000u;
constexpr uint32_t CAPTURE_ERROR = 0x20000000u;
constexpr uint8_t CAPTURE_FD = 0x04;

// Error frames (isErrorFrame) are written with the error flag and their
// classes, as the kernel sends them.
void encodeCaptureFrame(const Frame& frame, uint8_t out[CAPTURE_FRAME_SIZE]);

// Reads a captured packet of size bytes: Record for a classic frame in out,
// ErrorFrame (out holds it as the tool's error frames look), FdFrame, or
// Other for a packet too short or of another kind (CAN XL).
LogLine decodeCaptureFrame(const uint8_t* packet, std::size_t size, Frame& out);

}  // namespace cli
