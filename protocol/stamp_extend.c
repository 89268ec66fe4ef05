/* SPDX-License-Identifier: MIT */
#include "protocol/stamp_extend.h"

/* Where the first stamp goes: its own value in the second turn. */
#define STAMP_FIRST_TURN ((uint64_t)1 << 32)

void dualcan_stamp_extend_init(struct dualcan_stamp_extend *s)
{
    s->newest = 0;
    s->started = 0;
}

/* The time with the low 32 bits `stamp` nearest `reference`: at most half a
 * wrap later, or exactly half a wrap earlier. `reference` is never below
 * 2^31, so the result is never below zero. */
static uint64_t nearest(uint64_t reference, uint32_t stamp)
{
    uint32_t ahead = stamp - (uint32_t)reference;

    if (ahead < 0x80000000u)
        return reference + ahead;
    return reference - (uint64_t)(uint32_t)(0u - ahead);
}

static uint64_t place(struct dualcan_stamp_extend *s, uint64_t reference, uint32_t stamp)
{
    uint64_t t = nearest(reference, stamp);

    if (t > s->newest)
        s->newest = t;
    return t;
}

uint64_t dualcan_stamp_extend(struct dualcan_stamp_extend *s, uint32_t stamp)
{
    return dualcan_stamp_extend_after(s, stamp, 0);
}

uint64_t dualcan_stamp_extend_after(struct dualcan_stamp_extend *s, uint32_t stamp, uint64_t host_elapsed_us)
{
    uint64_t reference;

    if (!s->started) {
        s->started = 1;
        s->newest = STAMP_FIRST_TURN + stamp;
        return s->newest;
    }
    reference = s->newest + host_elapsed_us;
    if (reference < s->newest)
        reference = s->newest; /* no wrap of 64 bits; an absurd elapsed time counts as none */
    return place(s, reference, stamp);
}
