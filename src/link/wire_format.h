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

// The 16 identity bytes: MSG_IDENTITY_LOW's data are bytes 0-7,
// MSG_IDENTITY_HIGH's bytes 8-15.
constexpr uint32_t MSG_IDENTITY_TYPE_TEXT = 0;  // bytes 0-4, the board's type text
constexpr uint32_t MSG_IDENTITY_SCHEME = 6;     // the time-stamp scheme, below
constexpr uint32_t MSG_IDENTITY_CHANNELS = 7;   // channel count; bytes 7-15 the serial
constexpr uint8_t MSG_IDENTITY_SCHEME_ACCUMULATE = '6';  // data records advance the clock
constexpr uint8_t MSG_IDENTITY_SCHEME_OFFSET = '5';      // stamps are clock + time field

// MSG_STATE: data byte 1 says what the adapter can do; 0x00 and 0xFF mean
// it is not ready. A bit once seen stays set until the library reloads.
constexpr uint32_t MSG_STATE_BYTE = 1;
constexpr uint8_t MSG_STATE_NONE = 0x00;
constexpr uint8_t MSG_STATE_INVALID = 0xFF;
constexpr uint8_t MSG_STATE_TRANSMIT = 0x01;  // frames may be sent
constexpr uint8_t MSG_STATE_REPORTS = 0x02;   // frames may be sent; status and bus load are reported

// MSG_STATUS: four data bytes per channel (channel k at 4k): s0 and s1
// below, then the receive and transmit error counters. Each mapped bit sets
// (1) or clears (0) one bit of the channel's ErrorInfo.code.
constexpr uint32_t MSG_STATUS_BYTES_PER_CHANNEL = 4;
constexpr uint8_t MSG_STATUS_S0_ERROR_PASSIVE = 0x80;  // an error counter reached 128
constexpr uint8_t MSG_STATUS_S0_ERROR_WARNING = 0x40;  // an error counter reached 96
constexpr uint8_t MSG_STATUS_S0_BIT1 = 0x02;
constexpr uint8_t MSG_STATUS_S0_BIT0 = 0x01;
constexpr uint8_t MSG_STATUS_S1_BUS_OFF = 0x20;        // the controller left the bus
constexpr uint8_t MSG_STATUS_S1_OVERRUN = 0x10;        // received frames were lost in the adapter
constexpr uint8_t MSG_STATUS_S1_BIT3 = 0x08;
constexpr uint8_t MSG_STATUS_S1_BIT1 = 0x02;
constexpr uint8_t MSG_STATUS_S1_BUS_ERROR = 0x01;      // a bus error since the last report

// ErrorInfo.code bits 0x01-0x80, written from MSG_STATUS only.
constexpr uint32_t ERR_STATUS_ERROR_PASSIVE = 0x01;  // from s0 MSG_STATUS_S0_ERROR_PASSIVE
constexpr uint32_t ERR_STATUS_ERROR_WARNING = 0x02;  // from s0 MSG_STATUS_S0_ERROR_WARNING
constexpr uint32_t ERR_STATUS_S1_BIT3 = 0x04;
constexpr uint32_t ERR_STATUS_S1_BIT1 = 0x08;
constexpr uint32_t ERR_STATUS_BUS_ERROR = 0x10;      // from s1 MSG_STATUS_S1_BUS_ERROR
constexpr uint32_t ERR_STATUS_S0_BIT0 = 0x20;
constexpr uint32_t ERR_STATUS_S0_BIT1 = 0x40;
constexpr uint32_t ERR_STATUS_OVERRUN = 0x80;        // from s1 MSG_STATUS_S1_OVERRUN
constexpr uint32_t ERR_STATUS_BITS = 0xFF;

// Flags in the low byte of VCI_GetReference's status word.
constexpr uint8_t MSG_STATUS_FLAG_BUS_OFF = 0x80;  // s1 MSG_STATUS_S1_BUS_OFF
constexpr uint8_t MSG_STATUS_FLAG_WARNING = 0x40;  // ERR_STATUS_ERROR_WARNING
constexpr uint8_t MSG_STATUS_FLAG_PASSIVE = 0x20;  // ERR_STATUS_ERROR_PASSIVE
constexpr uint8_t MSG_STATUS_FLAG_OVERRUN = 0x08;  // ERR_STATUS_OVERRUN

// CMD_SET_MODE payload: mode value, then mode option.
constexpr uint32_t CMD_MODE_NORMAL = 0;
constexpr uint32_t CMD_MODE_LISTEN_ONLY = 2;  // receives, never transmits nor acknowledges
constexpr uint32_t CMD_MODE_SELF_TEST = 4;    // its own frames come back to it, none reach the bus
constexpr uint32_t CMD_MODE_OPTION_DEFAULT = 0x21;
constexpr uint32_t CMD_MODE_OPTION_SELF_TEST = 0x30;

}  // namespace dualcan
