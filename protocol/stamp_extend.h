/* SPDX-License-Identifier: MIT */
/*
 * The adapter's 32-bit microsecond stamps as 64-bit times, one rule for the
 * library's clients, the tool and the kernel driver.
 *
 * A stamp wraps every 2^32 us (71.6 minutes). Each stamp is taken as the one
 * 64-bit time with its low 32 bits that lies within half a wrap (35.8
 * minutes) of a reference: the newest time seen, or, after an idle the host
 * has timed, the newest time plus the host time elapsed. So a stamp a little
 * older than the newest (a frame of the other channel, a time base, a
 * scheme "5" record) stays older, a stamp after the wrap is later, and an
 * idle of any length costs no wrap, to within the host clock's error over
 * it (half a wrap: 1.07 hours of idle even at 500 ppm of drift).
 *
 * The first stamp is placed in the second turn of the 32-bit clock
 * (2^32 + stamp), so that a stamp up to half a wrap older than it still has
 * its own time; no time is ever below 2^31. Only differences of times mean
 * anything. Exactly half a wrap apart counts as older.
 *
 * Plain C99 on <stdint.h> alone, no division and no floating point, so the
 * kernel module compiles it too. Not thread-safe: one state per stream.
 */
#ifndef DUALCAN_PROTOCOL_STAMP_EXTEND_H
#define DUALCAN_PROTOCOL_STAMP_EXTEND_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct dualcan_stamp_extend {
    uint64_t newest; /* the latest 64-bit time handed out */
    int started;     /* 0 until the first stamp */
};

void dualcan_stamp_extend_init(struct dualcan_stamp_extend *s);

/* The 64-bit microsecond time whose low 32 bits are `stamp` and that lies
 * nearest the newest time seen (within half a wrap), so a stamp a little
 * older than the newest stays older; moves `newest` on when later. */
uint64_t dualcan_stamp_extend(struct dualcan_stamp_extend *s, uint32_t stamp);

/* The same after `host_elapsed_us` of host time since the previous call:
 * wraps an idle covers are counted, as far as the host's clock can tell. */
uint64_t dualcan_stamp_extend_after(struct dualcan_stamp_extend *s, uint32_t stamp, uint64_t host_elapsed_us);

#ifdef __cplusplus
}
#endif

#endif
