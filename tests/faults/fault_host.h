// Host library for the fault campaign: device 0 answers every identification
// request, plays back queued uplink bytes, and fails exactly one planned
// write or read. A failed read takes nothing from the queue. Thread-safe.
#pragma once

#include <cstdint>

extern "C" {

// Forgets plans, queued bytes and counts; device 0 stays as open as it was.
void faultReset();

// Bytes one later read delivers whole (at most 4096).
void faultQueue(const uint8_t* bytes, uint32_t length);

// The nth CH375WriteData call from now (1 = the next) fails.
void faultFailWrite(uint32_t nth);

// The first CH375ReadData that starts at least delayMs from now fails; with
// withData set, only a read that would have delivered queued bytes.
void faultFailRead(bool withData, uint32_t delayMs);

// Waits until the planned read has failed; false after timeoutMs.
bool faultWaitReadFailed(uint32_t timeoutMs);

// Waits until the planned read has failed and its reader has started the
// next read, so it has acted on the failure; false after timeoutMs.
bool faultWaitReaderMovedOn(uint32_t timeoutMs);

// Waits until the queue is empty and another read started since, so the
// last bytes were dispatched; false after timeoutMs.
bool faultWaitDelivered(uint32_t timeoutMs);

// CH375WriteData calls since faultReset, failed ones included.
uint32_t faultWriteAttempts();

}  // extern "C"
