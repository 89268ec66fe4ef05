// The blocks of a pcapng capture of CAN frames, little-endian: a section
// header, one interface description per channel (link type 227, snap length
// 16, microsecond stamps) and one enhanced packet per frame. Each call
// appends one whole block, so a file cut after any block is a valid capture.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/frame.h"

namespace cli {

// Section header; application names the writer (shb_userappl).
void appendSectionHeader(std::vector<uint8_t>& out, std::string_view application);

// Interface description of a channel; interfaces are numbered from 0 in the
// order they are described.
void appendInterface(std::vector<uint8_t>& out, std::string_view name);

// Enhanced packet of a frame on interface `interfaceId` at timeUs
// (microseconds since 1970).
void appendPacket(std::vector<uint8_t>& out, uint32_t interfaceId, uint64_t timeUs, const Frame& frame);

}  // namespace cli
