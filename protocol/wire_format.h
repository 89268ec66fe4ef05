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
#define DUALCAN_LINK_OK 1u
#define DUALCAN_LINK_READ_FAILED 0xE0000001u
#define DUALCAN_LINK_WRITE_FAILED 0xE0000004u

/* Frame word bits, the same in uplink records, ring frames and downlink frames. */
#define DUALCAN_ID_MASK 0x1FFFFFFFu
#define DUALCAN_ID_EXTENDED 0x20000000u
#define DUALCAN_ID_DEVICE_MESSAGE 0x40000000u

/* Info byte bits. */
#define DUALCAN_INFO_LENGTH_MASK 0x0Fu
#define DUALCAN_INFO_REMOTE 0x10u
#define DUALCAN_INFO_DROP 0x80u  /* uplink only: the adapter marks a record invalid */

/* Commands: the word of a command packet's single frame. */
#define DUALCAN_CMD_SET_TIMING 0x40000001u
#define DUALCAN_CMD_CHANNEL_RESET 0x40000006u
#define DUALCAN_CMD_SET_MODE 0x4000000Cu
#define DUALCAN_CMD_CHANNEL_INIT 0x40000010u
#define DUALCAN_CMD_IDENTIFY 0x40000086u
#define DUALCAN_CMD_CLOSE 0x400000A0u

/* Device messages: the word of an uplink record with bit 30 set. */
#define DUALCAN_MSG_IDENTITY_LOW 0x40000086u
#define DUALCAN_MSG_IDENTITY_HIGH 0x40000087u
#define DUALCAN_MSG_STATE 0x4000008Bu
#define DUALCAN_MSG_STATUS 0x40000101u
#define DUALCAN_MSG_TIME_BASE 0x40002000u
#define DUALCAN_MSG_DETAIL_A 0x40001009u
#define DUALCAN_MSG_DETAIL_B 0x4000100Au

/* Downlink packet: a header byte, then 1 to 4 wire frames of 13 bytes. */
#define DUALCAN_HEADER_COUNT_MASK 0x0Fu
#define DUALCAN_HEADER_CHANNEL_2 0x10u
#define DUALCAN_HEADER_LAST_OF_BATCH 0x20u
#define DUALCAN_HEADER_COMMAND 0x80u
#define DUALCAN_WIRE_FRAME_SIZE 13u
#define DUALCAN_WIRE_WORD 0u  /* u32 */
#define DUALCAN_WIRE_INFO 4u  /* u8 */
#define DUALCAN_WIRE_DATA 5u  /* u8[8] */
#define DUALCAN_FRAMES_PER_PACKET 4u
#define DUALCAN_MAX_PACKET_SIZE (1 + DUALCAN_FRAMES_PER_PACKET * DUALCAN_WIRE_FRAME_SIZE)
#define DUALCAN_COMMAND_PACKET_SIZE (1 + DUALCAN_WIRE_FRAME_SIZE)
#define DUALCAN_COMMAND_INFO 8u
#define DUALCAN_MAX_BATCH 15u

/* Uplink record: 16 bytes; bytes 13-15 carry a marker bit each (bit 7) and */
/* seven bits of the 21-bit microsecond time field. */
#define DUALCAN_UPLINK_READ_SIZE 4096u
#define DUALCAN_UPLINK_RECORD_SIZE 16u
#define DUALCAN_UPLINK_MAX_RECORDS (DUALCAN_UPLINK_READ_SIZE / DUALCAN_UPLINK_RECORD_SIZE)
#define DUALCAN_UPLINK_WORD 0u  /* u32 */
#define DUALCAN_UPLINK_INFO 4u  /* u8 */
#define DUALCAN_UPLINK_DATA 5u  /* u8[8] */
#define DUALCAN_UPLINK_TIME 13u  /* u8[3] */
#define DUALCAN_UPLINK_MARKER 0x80u
#define DUALCAN_UPLINK_TIME_BITS 0x7Fu

/* The 16 identity bytes: DUALCAN_MSG_IDENTITY_LOW's data are bytes 0-7, */
/* DUALCAN_MSG_IDENTITY_HIGH's bytes 8-15. */
#define DUALCAN_MSG_IDENTITY_TYPE_TEXT 0u  /* bytes 0-4, the board's type text */
#define DUALCAN_MSG_IDENTITY_SCHEME 6u  /* the time-stamp scheme, below */
#define DUALCAN_MSG_IDENTITY_CHANNELS 7u  /* channel count; bytes 7-15 the serial */
#define DUALCAN_MSG_IDENTITY_SCHEME_ACCUMULATE '6'  /* data records advance the clock */
#define DUALCAN_MSG_IDENTITY_SCHEME_OFFSET '5'  /* stamps are clock + time field */

/* DUALCAN_MSG_STATE: data byte 1 says what the adapter can do; 0x00 and 0xFF mean */
/* it is not ready. A bit once seen stays set until the library reloads. */
#define DUALCAN_MSG_STATE_BYTE 1u
#define DUALCAN_MSG_STATE_NONE 0x00u
#define DUALCAN_MSG_STATE_INVALID 0xFFu
#define DUALCAN_MSG_STATE_TRANSMIT 0x01u  /* frames may be sent */
#define DUALCAN_MSG_STATE_REPORTS 0x02u  /* frames may be sent; status and bus load are reported */

/* DUALCAN_MSG_STATUS: four data bytes per channel (channel k at 4k): s0 and s1 */
/* below, then the receive and transmit error counters. Each mapped bit sets */
/* (1) or clears (0) one bit of the channel's ErrorInfo.code. */
#define DUALCAN_MSG_STATUS_BYTES_PER_CHANNEL 4u
#define DUALCAN_MSG_STATUS_S0_ERROR_PASSIVE 0x80u  /* an error counter reached 128 */
#define DUALCAN_MSG_STATUS_S0_ERROR_WARNING 0x40u  /* an error counter reached 96 */
#define DUALCAN_MSG_STATUS_S0_BIT1 0x02u
#define DUALCAN_MSG_STATUS_S0_BIT0 0x01u
#define DUALCAN_MSG_STATUS_S1_BUS_OFF 0x20u  /* the controller left the bus */
#define DUALCAN_MSG_STATUS_S1_OVERRUN 0x10u  /* received frames were lost in the adapter */
#define DUALCAN_MSG_STATUS_S1_BIT3 0x08u
#define DUALCAN_MSG_STATUS_S1_BIT1 0x02u
#define DUALCAN_MSG_STATUS_S1_BUS_ERROR 0x01u  /* a bus error since the last report */

/* The ErrorInfo.code bits these set (ERR_STATUS_*) and the status word's */
/* flags (STATUS_FLAG_*) are the application's: include/dualcan.h. */

/* DUALCAN_CMD_SET_MODE payload: mode value, then mode option. */
#define DUALCAN_CMD_MODE_NORMAL 0u
#define DUALCAN_CMD_MODE_LISTEN_ONLY 2u  /* receives, never transmits nor acknowledges */
#define DUALCAN_CMD_MODE_SELF_TEST 4u  /* its own frames come back to it, none reach the bus */
#define DUALCAN_CMD_MODE_OPTION_DEFAULT 0x21u
#define DUALCAN_CMD_MODE_OPTION_SELF_TEST 0x30u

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
