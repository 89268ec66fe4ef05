// Constants of the adapter's wire protocol, both directions.
#pragma once

#include <cstdint>

namespace dualcan {

// Link status of the senders and the parser; never crosses the exported boundary.
constexpr uint32_t LINK_OK = 1;
constexpr uint32_t LINK_READ_FAILED = 0xE0000001u;
constexpr uint32_t LINK_WRITE_FAILED = 0xE0000004u;

// Frame word bits, the same in uplink records, ring frames and downlink frames.
constexpr uint32_t ID_MASK = 0x1FFFFFFFu;
constexpr uint32_t ID_EXTENDED = 0x20000000u;
constexpr uint32_t ID_DEVICE_MESSAGE = 0x40000000u;

// Info byte bits.
constexpr uint8_t INFO_LENGTH_MASK = 0x0F;
constexpr uint8_t INFO_REMOTE = 0x10;
constexpr uint8_t INFO_DROP = 0x80;  // uplink only: the adapter marks a record invalid

// Commands: the word of a command packet's single frame.
constexpr uint32_t CMD_SET_TIMING = 0x40000001u;
constexpr uint32_t CMD_CHANNEL_RESET = 0x40000006u;
constexpr uint32_t CMD_SET_MODE = 0x4000000Cu;
constexpr uint32_t CMD_CHANNEL_INIT = 0x40000010u;
constexpr uint32_t CMD_IDENTIFY = 0x40000086u;
constexpr uint32_t CMD_CLOSE = 0x400000A0u;

// Device messages: the word of an uplink record with bit 30 set.
constexpr uint32_t MSG_IDENTITY_LOW = 0x40000086u;
constexpr uint32_t MSG_IDENTITY_HIGH = 0x40000087u;
constexpr uint32_t MSG_STATE = 0x4000008Bu;
constexpr uint32_t MSG_STATUS = 0x40000101u;
constexpr uint32_t MSG_TIME_BASE = 0x40002000u;
constexpr uint32_t MSG_DETAIL_A = 0x40001009u;
constexpr uint32_t MSG_DETAIL_B = 0x4000100Au;

// Downlink packet: a header byte, then 1 to 4 wire frames of 13 bytes.
constexpr uint8_t HEADER_COUNT_MASK = 0x0F;
constexpr uint8_t HEADER_CHANNEL_2 = 0x10;
constexpr uint8_t HEADER_LAST_OF_BATCH = 0x20;
constexpr uint8_t HEADER_COMMAND = 0x80;
constexpr uint32_t WIRE_FRAME_SIZE = 13;
constexpr uint32_t WIRE_WORD = 0;   // u32
constexpr uint32_t WIRE_INFO = 4;   // u8
constexpr uint32_t WIRE_DATA = 5;   // u8[8]
constexpr uint32_t FRAMES_PER_PACKET = 4;
constexpr uint32_t MAX_PACKET_SIZE = 1 + FRAMES_PER_PACKET * WIRE_FRAME_SIZE;
constexpr uint32_t COMMAND_PACKET_SIZE = 1 + WIRE_FRAME_SIZE;
constexpr uint8_t COMMAND_INFO = 8;
constexpr uint32_t MAX_BATCH = 15;

// Uplink record: 16 bytes; bytes 13-15 carry a marker bit each (bit 7) and
// seven bits of the 21-bit microsecond time field.
constexpr uint32_t UPLINK_READ_SIZE = 4096;
constexpr uint32_t UPLINK_RECORD_SIZE = 16;
constexpr uint32_t UPLINK_MAX_RECORDS = UPLINK_READ_SIZE / UPLINK_RECORD_SIZE;
constexpr uint32_t UPLINK_WORD = 0;   // u32
constexpr uint32_t UPLINK_INFO = 4;   // u8
constexpr uint32_t UPLINK_DATA = 5;   // u8[8]
constexpr uint32_t UPLINK_TIME = 13;  // u8[3]
constexpr uint8_t UPLINK_MARKER = 0x80;
constexpr uint8_t UPLINK_TIME_BITS = 0x7F;

// Identity byte 6 names the time-stamp scheme.
constexpr uint32_t IDENTITY_SCHEME = 6;
constexpr uint8_t SCHEME_ACCUMULATE = '6';  // data records advance the clock
constexpr uint8_t SCHEME_OFFSET = '5';      // stamps are clock + time field

}  // namespace dualcan
