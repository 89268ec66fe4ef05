// Firehose: a host library (libch375.so) whose adapter streams data records
// paced by the clock, for the end-to-end measurements and the endurance test.
//
// Device index 0 is present. Each identification request is answered at the
// next read (identity, then DUALCAN_MSG_STATE with byte 1 = 0x03, scheme "5"). While
// streaming, every read hands over the records due since the previous read,
// at most 256, alternating the two channels; a data record carries its
// channel's sequence number in data bytes 0-3 and the moment of the hand-over
// (low 32 bits of firehoseNowUs) in bytes 4-7, or, when asked, the moment the
// record fell due, as if it had arrived at the adapter then. A DUALCAN_MSG_TIME_BASE goes first
// whenever a second has passed since the last one. Writes are accepted at
// once and counted; the frames written carry a sequence number in data
// bytes 0-3, which is checked for order per channel.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FirehoseCounters {
    uint64_t delivered[2];      // data records handed over, per API channel
    uint64_t reads;             // CH375ReadData calls
    uint64_t readsWithData;     // reads that handed over at least one record
    uint64_t timeBases;         // DUALCAN_MSG_TIME_BASE records handed over
    uint64_t writes;            // successful CH375WriteData calls
    uint64_t failedWrites;      // writes refused because the device was closed
    uint64_t framesWritten[2];  // data frames received in packets, per API channel
    uint64_t commands;          // command packets
    uint64_t identifyRequests;  // DUALCAN_CMD_IDENTIFY packets
    uint64_t txOutOfOrder[2];   // written frames whose sequence number did not rise
    uint64_t maxBacklog;        // most records due at one read since firehoseStart
    uint32_t nextSeq[2];        // sequence number the next data record will carry
} FirehoseCounters;

// Data records per second on each channel (default 21277).
void firehoseSetRate(double recordsPerSecondPerChannel);

// Free-running mode: both channels stream from now until firehoseStop.
void firehoseStart(void);
void firehoseStop(void);

// Adapter mode: a channel streams only from its start command (DUALCAN_CMD_SET_MODE)
// until the close command, CH375CloseDevice or a fresh CH375OpenDevice.
void firehoseFollowChannelStart(int follow);

// Data bytes 4-7 carry the moment each record fell due (1) instead of the
// moment of its hand-over (0, the default).
void firehoseStampDueMoment(int due);

void firehoseCounters(FirehoseCounters* out);

// Calls the callback registered by CH375SetDeviceNotify with status.
void firehoseFireDeviceEvent(uint32_t status);

// The clock the hand-over moments are taken from: monotonic microseconds.
uint64_t firehoseNowUs(void);

#ifdef __cplusplus
}
#endif
