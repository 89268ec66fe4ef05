/*
 * dualcan: host-side driver for two-channel USB-to-CAN adapters.
 *
 * A flat C interface of fourteen VCI_ functions. Every function takes a
 * device type (ignored except by VCI_InitCAN) and a device index 0..15;
 * channel functions take channel 0 or 1. Results are 1 for success, 0 for
 * failure, or a count. Failures leave error bits in the device's channel 0
 * error record (see VCI_ReadErrInfo). Nothing is logged.
 *
 * Any deviceIndex of 16 or more, or a null record pointer where a function
 * must read or write a record, makes a function return 0 without touching
 * memory.
 *
 * Valid C99 and C++. All records are packed and little-endian.
 */
#ifndef DUALCAN_H
#define DUALCAN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define DUALCAN_CALL __stdcall
#else
#define DUALCAN_CALL
#endif

#if defined(DUALCAN_BUILDING_LIBRARY)
#if defined(_WIN32)
#define DUALCAN_API
#else
#define DUALCAN_API __attribute__((visibility("default")))
#endif
#else
#define DUALCAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* Channel configuration, read by VCI_InitCAN. */
typedef struct InitConfig {
    uint32_t acceptCode; /* acceptance code word */
    uint32_t acceptMask; /* a 1 bit makes the matching acceptCode bit irrelevant */
    uint32_t reserved;   /* copied, never interpreted */
    uint8_t filterMode;  /* 1 enables the code/mask filter */
    uint8_t timingHigh;  /* high byte of the 16-bit timing key */
    uint8_t timingLow;   /* low byte of the 16-bit timing key */
    uint8_t workMode;    /* 0 normal, 1 and 2 select other modes at VCI_StartCAN */
} InitConfig;

/* One CAN frame, element of the arrays of VCI_Transmit and VCI_Receive. */
typedef struct CanFrame {
    uint32_t id;         /* identifier: bits 0..10, or 0..28 when extended; others ignored */
    uint32_t stamp;      /* on receive: low 32 bits of the time in microseconds */
    uint8_t stampValid;  /* on receive: always 1 */
    uint8_t sendMode;    /* never read nor written by the library */
    uint8_t remote;      /* nonzero: remote frame */
    uint8_t extended;    /* nonzero: 29-bit identifier */
    uint8_t length;      /* data bytes, 0..8; on transmit a larger value sends 8 */
    uint8_t data[8];     /* data bytes */
    uint8_t spare[3];    /* never read nor written */
} CanFrame;

/* Board information, written by VCI_ReadBoardInfo: bytes 0..22 and 31..35
 * only; the rest of serialText, the rest of typeText and reserved keep what
 * the caller put there. */
typedef struct BoardInfo {
    uint16_t hardwareVersion;
    uint16_t firmwareVersion;
    uint16_t driverVersion;
    uint16_t interfaceVersion;
    uint16_t irqNumber;
    uint8_t channelCount;
    char serialText[20]; /* 12 bytes written, the last a zero */
    char typeText[40];   /* 5 bytes written, no terminator: zero the record first */
    uint8_t reserved[8];
} BoardInfo;

/* Error record of one channel, read by VCI_ReadErrInfo. */
typedef struct ErrorInfo {
    uint32_t code;     /* error bits, ERR_ below; 0x01..0x80 from the adapter */
    uint8_t detail[4]; /* adapter's error detail bytes */
} ErrorInfo;

/* Identifier range filter, written by VCI_SetReference type 1. */
typedef struct RangeFilter {
    uint32_t extendedFormat; /* 0 standard, 1 extended frames; other format rejected */
    uint32_t firstId;        /* lowest accepted identifier */
    uint32_t lastId;         /* highest accepted identifier, inclusive */
} RangeFilter;

#pragma pack(pop)

/* Limits: deviceIndex 0 .. DUALCAN_MAX_DEVICES - 1, channelIndex 0 and 1. */
#define DUALCAN_MAX_DEVICES 16u
#define DUALCAN_CHANNELS_PER_DEVICE 2u

/* Device types. Every function but VCI_InitCAN ignores the type; VCI_InitCAN
 * returns 1 and changes nothing for the two NO_INIT types. */
#define DUALCAN_DEVICE_TYPE 4u            /* a type that initialises: what the tool passes */
#define DUALCAN_DEVICE_TYPE_NO_INIT_A 20u
#define DUALCAN_DEVICE_TYPE_NO_INIT_B 21u

/* VCI_ReadErrInfo's channelIndex for channel 0, the device's own record. */
#define DUALCAN_CHANNEL_DEFAULT 0xFFFFFFFFu

/* VCI_Receive's waitTime counts 1/20 ms: 20 * ms waits ms; DUALCAN_WAIT_FOREVER
 * (or less) waits until a frame arrives or the link goes down. */
#define DUALCAN_WAIT_UNITS_PER_MS 20
#define DUALCAN_WAIT_FOREVER (-20)

/* refType of VCI_SetReference. */
#define DUALCAN_REF_TIMING_VALUE 0u /* data: a uint32_t timing value */
#define DUALCAN_REF_RANGE 1u        /* data: a RangeFilter, stored without enabling it */
#define DUALCAN_REF_ENABLE_RANGE 2u /* enables the stored range filter; data unused */
/* refType of VCI_GetReference. */
#define DUALCAN_REF_STATUS 11u /* data: the uint16_t status word below */

/* The status word of VCI_GetReference(DUALCAN_REF_STATUS): status flags in the low
 * byte, bus load in percent (0..100) in the high byte. */
#define DUALCAN_STATUS_FLAG_BUS_OFF 0x80u /* the controller left the bus */
#define DUALCAN_STATUS_FLAG_WARNING 0x40u /* DUALCAN_ERR_STATUS_ERROR_WARNING is set */
#define DUALCAN_STATUS_FLAG_PASSIVE 0x20u /* DUALCAN_ERR_STATUS_ERROR_PASSIVE is set */
#define DUALCAN_STATUS_FLAG_OVERRUN 0x08u /* DUALCAN_ERR_STATUS_OVERRUN is set */
#define DUALCAN_STATUS_FLAGS 0x00FFu
#define DUALCAN_STATUS_LOAD_SHIFT 8u
/* Never written (the load is at most 100): a word filled with it before the
 * call and still holding it after a 1 means the adapter reports no status. */
#define DUALCAN_STATUS_NONE 0xFFFFu

/* Error bits of ErrorInfo.code. 0x0001..0x0080 mirror the channel's last
 * status report from the adapter; the others are the library's. */
#define DUALCAN_ERR_STATUS_ERROR_PASSIVE 0x0001u /* an error counter reached 128 */
#define DUALCAN_ERR_STATUS_ERROR_WARNING 0x0002u /* an error counter reached 96 */
#define DUALCAN_ERR_STATUS_S1_BIT3 0x0004u       /* status byte 1 bit 3, meaning unknown */
#define DUALCAN_ERR_STATUS_S1_BIT1 0x0008u       /* status byte 1 bit 1, meaning unknown */
#define DUALCAN_ERR_STATUS_BUS_ERROR 0x0010u     /* a bus error since the last report */
#define DUALCAN_ERR_STATUS_S0_BIT0 0x0020u       /* status byte 0 bit 0, meaning unknown */
#define DUALCAN_ERR_STATUS_S0_BIT1 0x0040u       /* status byte 0 bit 1, meaning unknown */
#define DUALCAN_ERR_STATUS_OVERRUN 0x0080u       /* received frames were lost in the adapter */
#define DUALCAN_ERR_STATUS_BITS 0x00FFu
#define ERR_IDENTIFY_WRITE 0x0200u /* identification request could not be written */
#define ERR_NOT_OPEN 0x0400u       /* device not open, or closed by removal */
#define ERR_BAD_CHANNEL 0x1000u    /* channel index other than 0 or 1 */
#define ERR_WRITE_FAILED 0x4000u   /* a command or frame write failed */

/* Record layout, checked at compile time (callers share these by pointer). */
#ifdef __cplusplus
#define DUALCAN_CHECK(cond, name) static_assert(cond, #name)
#else
#define DUALCAN_CHECK(cond, name) typedef char dualcan_check_##name[(cond) ? 1 : -1]
#endif
DUALCAN_CHECK(sizeof(InitConfig) == 16, init_config_size);
DUALCAN_CHECK(offsetof(InitConfig, acceptMask) == 4, init_config_mask);
DUALCAN_CHECK(offsetof(InitConfig, reserved) == 8, init_config_reserved);
DUALCAN_CHECK(offsetof(InitConfig, filterMode) == 12, init_config_filter);
DUALCAN_CHECK(offsetof(InitConfig, timingHigh) == 13, init_config_timing_high);
DUALCAN_CHECK(offsetof(InitConfig, timingLow) == 14, init_config_timing_low);
DUALCAN_CHECK(offsetof(InitConfig, workMode) == 15, init_config_work_mode);
DUALCAN_CHECK(sizeof(CanFrame) == 24, can_frame_size);
DUALCAN_CHECK(offsetof(CanFrame, stamp) == 4, can_frame_stamp);
DUALCAN_CHECK(offsetof(CanFrame, stampValid) == 8, can_frame_stamp_valid);
DUALCAN_CHECK(offsetof(CanFrame, sendMode) == 9, can_frame_send_mode);
DUALCAN_CHECK(offsetof(CanFrame, remote) == 10, can_frame_remote);
DUALCAN_CHECK(offsetof(CanFrame, extended) == 11, can_frame_extended);
DUALCAN_CHECK(offsetof(CanFrame, length) == 12, can_frame_length);
DUALCAN_CHECK(offsetof(CanFrame, data) == 13, can_frame_data);
DUALCAN_CHECK(offsetof(CanFrame, spare) == 21, can_frame_spare);
DUALCAN_CHECK(offsetof(BoardInfo, firmwareVersion) == 2, board_firmware);
DUALCAN_CHECK(offsetof(BoardInfo, driverVersion) == 4, board_driver);
DUALCAN_CHECK(offsetof(BoardInfo, interfaceVersion) == 6, board_interface);
DUALCAN_CHECK(offsetof(BoardInfo, irqNumber) == 8, board_irq);
DUALCAN_CHECK(offsetof(BoardInfo, channelCount) == 10, board_channels);
DUALCAN_CHECK(offsetof(BoardInfo, serialText) == 11, board_serial);
DUALCAN_CHECK(offsetof(BoardInfo, typeText) == 31, board_type);
DUALCAN_CHECK(sizeof(BoardInfo) >= 36, board_size);
DUALCAN_CHECK(sizeof(ErrorInfo) == 8, error_info_size);
DUALCAN_CHECK(offsetof(ErrorInfo, detail) == 4, error_info_detail);
DUALCAN_CHECK(sizeof(RangeFilter) == 12, range_filter_size);
DUALCAN_CHECK(offsetof(RangeFilter, firstId) == 4, range_filter_first);
DUALCAN_CHECK(offsetof(RangeFilter, lastId) == 8, range_filter_last);
#undef DUALCAN_CHECK

/* Opens adapter deviceIndex: starts its receive worker and waits (about 0.2
 * to 0.7 s) until the adapter identifies itself. 1 when it answered, 0 when
 * the host library or adapter is missing, or it never answered. Clears both
 * channels' error records, identifier ranges and started state. */
DUALCAN_API uint32_t DUALCAN_CALL VCI_OpenDevice(uint32_t deviceType, uint32_t deviceIndex,
                                                 uint32_t reserved);

/* Sends the close command and releases the adapter; frames already received
 * stay readable. Always 1 (0 only for deviceIndex >= 16). */
DUALCAN_API uint32_t DUALCAN_CALL VCI_CloseDevice(uint32_t deviceType, uint32_t deviceIndex);

/* Keeps config, derives the acceptance filter and bit timing from it and
 * sends the channel-init command; waits 100 ms. deviceType 20 or 21 does
 * nothing and returns 1. 0 when not open or channelIndex > 1. A failed
 * write still returns 1 with ERR_WRITE_FAILED set. */
DUALCAN_API uint32_t DUALCAN_CALL VCI_InitCAN(uint32_t deviceType, uint32_t deviceIndex,
                                              uint32_t channelIndex, const InitConfig* config);

/* refType 0: data is a uint32_t timing value; 1: data is a RangeFilter,
 * stored without enabling it; 2: enables the range filter (data unused);
 * other types do nothing. Returns 1, or 0 when not open, channelIndex > 1,
 * or data is null for types 0 and 1. */
DUALCAN_API uint32_t DUALCAN_CALL VCI_SetReference(uint32_t deviceType, uint32_t deviceIndex,
                                                   uint32_t channelIndex, uint32_t refType,
                                                   void* data);

/* Sends the mode and timing commands that start the channel; waits 100 ms.
 * 1, or 0 when not open, channelIndex > 1 or a write failed. */
DUALCAN_API uint32_t DUALCAN_CALL VCI_StartCAN(uint32_t deviceType, uint32_t deviceIndex,
                                               uint32_t channelIndex);

/* Resets a started channel and clears its error record. A channel that was
 * not started is left alone (returns 1). 0 when not open, channelIndex > 1
 * or the write failed. */
DUALCAN_API uint32_t DUALCAN_CALL VCI_ResetCAN(uint32_t deviceType, uint32_t deviceIndex,
                                               uint32_t channelIndex);

/* Sends count frames, synchronously. Returns count, or 0 when not open,
 * channelIndex > 1, the adapter has not identified itself, count is 0,
 * frames is null or a write failed (frames before it stay sent). */
DUALCAN_API uint32_t DUALCAN_CALL VCI_Transmit(uint32_t deviceType, uint32_t deviceIndex,
                                               uint32_t channelIndex, const CanFrame* frames,
                                               uint32_t count);

/* Copies up to capacity received frames into frames. When none is waiting
 * it waits up to waitTime / 20 ms (a negative waitTime of -20 or less waits
 * until a frame arrives or the link goes down), but never once a frame was
 * delivered. Returns the number written; sendMode and spare are kept. */
DUALCAN_API uint32_t DUALCAN_CALL VCI_Receive(uint32_t deviceType, uint32_t deviceIndex,
                                              uint32_t channelIndex, CanFrame* frames,
                                              uint32_t capacity, int32_t waitTime);

/* Frames waiting on channel 1 when channelIndex is 1, else on channel 0.
 * Also works on a closed device. */
DUALCAN_API uint32_t DUALCAN_CALL VCI_GetReceiveNum(uint32_t deviceType, uint32_t deviceIndex,
                                                    uint32_t channelIndex);

/* Discards the frames waiting on both channels. Always 1. */
DUALCAN_API uint32_t DUALCAN_CALL VCI_ClearBuffer(uint32_t deviceType, uint32_t deviceIndex,
                                                  uint32_t channelIndex);

/* Writes versions, channel count, serial and type text of the adapter as it
 * last identified itself. Always 1. */
DUALCAN_API uint32_t DUALCAN_CALL VCI_ReadBoardInfo(uint32_t deviceType, uint32_t deviceIndex,
                                                    BoardInfo* info);

/* Copies a channel's error record; 0xFFFFFFFF selects channel 0. Sets
 * ERR_NOT_OPEN in that record when the device is closed, clears it when open.
 * 0 for a channelIndex above 1. */
DUALCAN_API uint32_t DUALCAN_CALL VCI_ReadErrInfo(uint32_t deviceType, uint32_t deviceIndex,
                                                  uint32_t channelIndex, ErrorInfo* info);

/* Reports nothing; always 1. */
DUALCAN_API uint32_t DUALCAN_CALL VCI_ReadCANStatus(uint32_t deviceType, uint32_t deviceIndex,
                                                    uint32_t channelIndex, void* status);

/* refType 11 writes a uint16_t to data: low byte status flags (0x80 bus
 * status bit, 0x40 and 0x20 error flags, 0x08 overrun), high byte bus load
 * in percent since the previous call (at most 100). A load of 0 is reported
 * when less than a whole second passed (the frames are then counted into the
 * next sample) or the channel's bit rate is unknown. Returns 0 when the
 * adapter has not identified itself, refType is not 11, channelIndex > 1 or
 * data is null; returns 1 without writing when the adapter does not report
 * status. */
DUALCAN_API uint32_t DUALCAN_CALL VCI_GetReference(uint32_t deviceType, uint32_t deviceIndex,
                                                   uint32_t channelIndex, uint32_t refType,
                                                   void* data);

/* The fourteen functions as pointer types, VCI_OpenDeviceFn and kin, for a
 * caller that looks them up by name at run time. */
typedef uint32_t(DUALCAN_CALL *VCI_OpenDeviceFn)(uint32_t, uint32_t, uint32_t);
typedef uint32_t(DUALCAN_CALL *VCI_CloseDeviceFn)(uint32_t, uint32_t);
typedef uint32_t(DUALCAN_CALL *VCI_InitCANFn)(uint32_t, uint32_t, uint32_t, const InitConfig*);
typedef uint32_t(DUALCAN_CALL *VCI_SetReferenceFn)(uint32_t, uint32_t, uint32_t, uint32_t, void*);
typedef uint32_t(DUALCAN_CALL *VCI_StartCANFn)(uint32_t, uint32_t, uint32_t);
typedef uint32_t(DUALCAN_CALL *VCI_ResetCANFn)(uint32_t, uint32_t, uint32_t);
typedef uint32_t(DUALCAN_CALL *VCI_TransmitFn)(uint32_t, uint32_t, uint32_t, const CanFrame*, uint32_t);
typedef uint32_t(DUALCAN_CALL *VCI_ReceiveFn)(uint32_t, uint32_t, uint32_t, CanFrame*, uint32_t, int32_t);
typedef uint32_t(DUALCAN_CALL *VCI_GetReceiveNumFn)(uint32_t, uint32_t, uint32_t);
typedef uint32_t(DUALCAN_CALL *VCI_ClearBufferFn)(uint32_t, uint32_t, uint32_t);
typedef uint32_t(DUALCAN_CALL *VCI_ReadBoardInfoFn)(uint32_t, uint32_t, BoardInfo*);
typedef uint32_t(DUALCAN_CALL *VCI_ReadErrInfoFn)(uint32_t, uint32_t, uint32_t, ErrorInfo*);
typedef uint32_t(DUALCAN_CALL *VCI_ReadCANStatusFn)(uint32_t, uint32_t, uint32_t, void*);
typedef uint32_t(DUALCAN_CALL *VCI_GetReferenceFn)(uint32_t, uint32_t, uint32_t, uint32_t, void*);

/* The fourteen in the order above: F(Name, words) for each function
 * VCI_Name, with words its count of 32-bit arguments. */
#define DUALCAN_FUNCTIONS(F)                                                                  \
    F(OpenDevice, 3) F(CloseDevice, 2) F(InitCAN, 4) F(SetReference, 5) F(StartCAN, 3)        \
    F(ResetCAN, 3) F(Transmit, 5) F(Receive, 6) F(GetReceiveNum, 3) F(ClearBuffer, 3)         \
    F(ReadBoardInfo, 3) F(ReadErrInfo, 4) F(ReadCANStatus, 4) F(GetReference, 5)

#ifdef __cplusplus
}
#endif

#endif /* DUALCAN_H */
