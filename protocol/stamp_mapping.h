/* SPDX-License-Identifier: MIT */
/*
 * Adapter time to host time: one estimate of the offset and drift between
 * the adapter's microsecond clock (64-bit, see stamp_extend.h) and a host
 * clock, from one pair per read: the host clock just after the read
 * returned, and the adapter time of the newest record it brought.
 *
 * Model. A record stamped at adapter time a was on the bus at host time
 * H(a) = a + offset(a), offset(a) = o0 + r (a - a0), r the drift (host minus
 * adapter rate, at most +-2000 ppm taken). A read's pair (h, a) satisfies
 * h = H(a) + d with d >= 0 the delay from bus to read (USB, the library's
 * worker, the caller's poll). So every pair's offset h - a lies on or above
 * offset(a), and the earliest arrivals touch it: the estimate is the lower
 * envelope.
 *
 * Estimate. Adapter time is cut into segments of 250 ms; each keeps its
 * lowest offset. The drift is the median of the slopes between the lowest
 * points of segments at least 250 ms apart, over the last 8 s, once they
 * span 500 ms (0 before). The offset line has that slope and runs through
 * the lowest point under it of the last 2 s; a read below the line lowers it
 * at once. An
 * offset more than 50 ms off the line in a whole segment (the adapter's
 * clock stepped, or the host stalled) starts the window afresh, and so does
 * a read after more than the window without one, keeping the drift.
 *
 * Error bounds, for a frame stamped within the window: the mapped time is
 * at most the smallest delay of the reads in the window late (under a
 * millisecond on an idle host), and early by no more than the drift
 * estimate's error times the time since the lowest point (at most 2 s
 * before the newest segment): tens of microseconds.
 * Before 500 ms of adapter time the drift is taken as 0: up to 0.25 ms of
 * error at 500 ppm. The mapped time of the newest record of any read is
 * never after that read's host time (callers clamp the older records of a
 * read to it too, since the line may tilt by r x 250 ms within a segment).
 *
 * Settling: reads with frames that waited (a backlog when a session
 * opens) give offsets that are too high, and frames mapped then are late by
 * that wait. A caller that can tell a read that emptied the queue (it came
 * back with room to spare) holds the frames of the reads before it until
 * DUALCAN_MAPPING_SETTLE_US of reads after that one: its newest frame is
 * fresh, but the first live reads may all be late by up to the adapter's
 * delivery period (1 ms) when frames come about as often, and the reads of
 * the hold lower the line towards the floor. A caller that cannot tell may
 * hold them until dualcan_stamp_mapping_settled(), 50 ms of reads. Frames
 * of a backlog are still mapped before the drift is known: off by up to the
 * drift times their wait (0.75 ms for 1.5 s at 500 ppm).
 *
 * Plain C99, integer arithmetic only, so that other languages mirror it to
 * the microsecond (python/can_dualcan/stamps.py); it divides in 64 bits, so
 * it is not for the kernel. Not thread-safe.
 */
#ifndef DUALCAN_PROTOCOL_STAMP_MAPPING_H
#define DUALCAN_PROTOCOL_STAMP_MAPPING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DUALCAN_MAPPING_SEGMENT_US 250000
#define DUALCAN_MAPPING_WINDOW_US 8000000
#define DUALCAN_MAPPING_FIT_US 2000000
#define DUALCAN_MAPPING_DRIFT_SPAN_US 500000
#define DUALCAN_MAPPING_MAX_DRIFT_PPB 2000000
#define DUALCAN_MAPPING_JUMP_US 50000
#define DUALCAN_MAPPING_SETTLE_US 50000
/* Finished segments kept: the window, and one more under way. */
#define DUALCAN_MAPPING_SEGMENTS (DUALCAN_MAPPING_WINDOW_US / DUALCAN_MAPPING_SEGMENT_US)

struct dualcan_mapping_point {
    int64_t adapter_us;
    int64_t offset_us; /* host minus adapter */
};

struct dualcan_stamp_mapping {
    struct dualcan_mapping_point lowest[DUALCAN_MAPPING_SEGMENTS]; /* finished segments, oldest first */
    uint32_t segments;
    struct dualcan_mapping_point current; /* lowest of the segment under way */
    int64_t segment_start_us;
    int64_t drift_ppb;       /* offset change per adapter second, in ns */
    struct dualcan_mapping_point line; /* a point of the offset line */
    int64_t first_host_us;
    uint32_t reads;
    int started;
};

void dualcan_stamp_mapping_init(struct dualcan_stamp_mapping *m);

/* One read: the host clock just after it returned, and the adapter time of
 * its newest record. */
void dualcan_stamp_mapping_read(struct dualcan_stamp_mapping *m, uint64_t host_us, uint64_t adapter_us);

/* The host time at which a record stamped at adapter time adapter_us was on
 * the bus; 0 before the first read. */
uint64_t dualcan_stamp_mapping_host(const struct dualcan_stamp_mapping *m, uint64_t adapter_us);

/* Whether the reads so far span the settling time of the first reads, as
 * the host clock reads host_now_us. */
int dualcan_stamp_mapping_settled(const struct dualcan_stamp_mapping *m, uint64_t host_now_us);

#ifdef __cplusplus
}
#endif

#endif
