// The pcapng block types and option codes the capture writer and reader
// share (values of the pcapng format).
#pragma once

#include <cstdint>

namespace cli {
namespace pcapng {

constexpr uint32_t SECTION_HEADER = 0x0A0D0D0A;
constexpr uint32_t INTERFACE_DESCRIPTION = 1;
constexpr uint32_t OBSOLETE_PACKET = 2;
constexpr uint32_t SIMPLE_PACKET = 3;
constexpr uint32_t ENHANCED_PACKET = 6;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint16_t OPTION_END = 0;
constexpr uint16_t SHB_USER_APPLICATION = 4;
constexpr uint16_t IF_NAME = 2;
constexpr uint16_t IF_TSRESOL = 9;
constexpr uint16_t IF_TSOFFSET = 14;

}  // namespace pcapng
}  // namespace cli
