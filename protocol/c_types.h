/* SPDX-License-Identifier: MIT */
/*
 * What the protocol's C files take from their surroundings: fixed-width
 * integers, bool, memcpy/memset and one 64-bit division. User space gets
 * them from the C library's freestanding headers and <string.h>, the kernel
 * from its own headers (where a 64-bit division must go through div_u64).
 */
#ifndef DUALCAN_PROTOCOL_C_TYPES_H
#define DUALCAN_PROTOCOL_C_TYPES_H

#ifdef __KERNEL__
#include <linux/math64.h>
#include <linux/string.h>
#include <linux/types.h>
#else
#include <stdbool.h>
#include <stdint.h>
#include <string.h>
#endif

/* n / d, the remainder into *rem: the protocol's only 64-bit division. */
static inline uint64_t dualcan_div_u64_rem(uint64_t n, uint32_t d, uint32_t *rem)
{
#ifdef __KERNEL__
    return div_u64_rem(n, d, rem);
#else
    *rem = (uint32_t)(n % d);
    return n / d;
#endif
}

#endif /* DUALCAN_PROTOCOL_C_TYPES_H */
