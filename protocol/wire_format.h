/* SPDX-License-Identifier: MIT */
/*
 * The adapter's wire protocol, both directions: frame-word and info-byte bits,
 * commands and device messages, the downlink packet and the 16-byte uplink
 * record, and the rule between wire and API channel numbers. Plain C99,
 * shared by the library, the simulated adapter, the tools and the kernel
 * driver.
 */
#ifndef DUALCAN_PROTOCOL_WIRE_FORMAT_H
#define DUALCAN_PROTOCOL_WIRE_FORMAT_H

#include "protocol/c_types.h"

/* Link status of the senders and the parser; never crosses the exported boundary. */
#define LINK_OK 1u
#define LINK_READ_FAILED 0xE0000001u
#define LINK_WRITE_FAILED 0xE0000004u

/* Frame word bits, the same in uplink records, ring frames and downlink frames. */
#define ID_MASK 0x1FFFFFFFu
#define ID_EXTENDED 0x20000000u
#define ID_DEVICE_MESSAGE 0x40000000u

/* Info byte bits. */
#define INFO_LENGTH_MASK 0x0Fu
#define INFO_REMOTE 0x10u
#define INFO_DROP 0x80u  /* uplink only: the adapter marks a record invalid */

/* Commands: the word of a command packet's single frame. */
#define CMD_SET_TIMING 0x40000001u
#define CMD_CHANNEL_RESET 0x40000006u
#define CMD_SET_MODE 0x4000000Cu
#define CMD_CHANNEL_INIT 0x40000010u
#define CMD_IDENTIFY 0x40000086u
#define CMD_CLOSE 0x400000A0u

/* Device messages: the word of an uplink record with bit 30 set. */
#define MSG_IDENTITY_LOW 0x40000086u
#define MSG_IDENTITY_HIGH 0x40000087u
#define MSG_STATE 0x4000008Bu
#define MSG_STATUS 0x40000101u
#define MSG_TIME_BASE 0x40002000u
#define MSG_DETAIL_A 0x40001009u
#define MSG_DETAIL_B 0x4000100Au

/* Downlink packet: a header byte, then 1 to 4 wire frames of 13 bytes. */
#define HEADER_COUNT_MASK 0x0Fu
#define HEADER_CHANNEL_2 0x10u
#define HEADER_LAST_OF_BATCH 0x20u
#define HEADER_COMMAND 0x80u
#define WIRE_FRAME_SIZE 13u
#define WIRE_WORD 0u  /* u32 */
#define WIRE_INFO 4u  /* u8 */
#define WIRE_DATA 5u  /* u8[8] */
#define FRAMES_PER_PACKET 4u
#define MAX_PACKET_SIZE (1 + FRAMES_PER_PACKET * WIRE_FRAME_SIZE)
#define COMMAND_PACKET_SIZE (1 + WIRE_FRAME_SIZE)
#define COMMAND_INFO 8u
#define MAX_BATCH 15u

/* Uplink record: 16 bytes; bytes 13-15 carry a marker bit each (bit 7) and */
/* seven bits of the 21-bit microsecond time field. */
#define UPLINK_READ_SIZE 4096u
#define UPLINK_RECORD_SIZE 16u
#define UPLINK_MAX_RECORDS (UPLINK_READ_SIZE / UPLINK_RECORD_SIZE)
#define UPLINK_WORD 0u  /* u32 */
#define UPLINK_INFO 4u  /* u8 */
#define UPLINK_DATA 5u  /* u8[8] */
#define UPLINK_TIME 13u  /* u8[3] */
#define UPLINK_MARKER 0x80u
#define UPLINK_TIME_BITS 0x7Fu

/* The 16 identity bytes: MSG_IDENTITY_LOW's data are bytes 0-7, */
/* MSG_IDENTITY_HIGH's bytes 8-15. */
#define MSG_IDENTITY_TYPE_TEXT 0u  /* bytes 0-4, the board's type text */
#define MSG_IDENTITY_SCHEME 6u  /* the time-stamp scheme, below */
#define MSG_IDENTITY_CHANNELS 7u  /* channel count; bytes 7-15 the serial */
#define MSG_IDENTITY_SCHEME_ACCUMULATE '6'  /* data records advance the clock */
#define MSG_IDENTITY_SCHEME_OFFSET '5'  /* stamps are clock + time field */

/* MSG_STATE: data byte 1 says what the adapter can do; 0x00 and 0xFF mean */
/* it is not ready. A bit once seen stays set until the library reloads. */
#define MSG_STATE_BYTE 1u
#define MSG_STATE_NONE 0x00u
#define MSG_STATE_INVALID 0xFFu
#define MSG_STATE_TRANSMIT 0x01u  /* frames may be sent */
#define MSG_STATE_REPORTS 0x02u  /* frames may be sent; status and bus load are reported */

/* MSG_STATUS: four data bytes per channel (channel k at 4k): s0 and s1 */
/* below, then the receive and transmit error counters. Each mapped bit sets */
/* (1) or clears (0) one bit of the channel's ErrorInfo.code. */
#define MSG_STATUS_BYTES_PER_CHANNEL 4u
#define MSG_STATUS_S0_ERROR_PASSIVE 0x80u  /* an error counter reached 128 */
#define MSG_STATUS_S0_ERROR_WARNING 0x40u  /* an error counter reached 96 */
#define MSG_STATUS_S0_BIT1 0x02u
#define MSG_STATUS_S0_BIT0 0x01u
#define MSG_STATUS_S1_BUS_OFF 0x20u  /* the controller left the bus */
#define MSG_STATUS_S1_OVERRUN 0x10u  /* received frames were lost in the adapter */
#define MSG_STATUS_S1_BIT3 0x08u
#define MSG_STATUS_S1_BIT1 0x02u
#define MSG_STATUS_S1_BUS_ERROR 0x01u  /* a bus error since the last report */

/* The ErrorInfo.code bits these set (ERR_STATUS_*) and the status word's */
/* flags (STATUS_FLAG_*) are the application's: include/dualcan.h. */

/* CMD_SET_MODE payload: mode value, then mode option. */
#define CMD_MODE_NORMAL 0u
#define CMD_MODE_LISTEN_ONLY 2u  /* receives, never transmits nor acknowledges */
#define CMD_MODE_SELF_TEST 4u  /* its own frames come back to it, none reach the bus */
#define CMD_MODE_OPTION_DEFAULT 0x21u
#define CMD_MODE_OPTION_SELF_TEST 0x30u

/* Channel numbers: the wire (record markers, batch entries, ring frames)
 * counts 1 and 2, the exported functions and the driver's ports 0 and 1.
 * Wire channel 2 is API channel 1; anything else counts as the first. */
static inline uint32_t dualcan_api_channel(uint32_t wire_channel)
{
    return wire_channel == 2 ? 1u : 0u;
}

static inline uint8_t dualcan_wire_channel(uint32_t api_channel)
{
    return api_channel == 1 ? 2u : 1u;
}

#endif /* DUALCAN_PROTOCOL_WIRE_FORMAT_H */
