/* SPDX-License-Identifier: MIT */
/*
 * Little-endian loads and stores by byte, for every wire and record format.
 * Plain C99 inline functions; C++ callers also get them as dualcan::loadLe32
 * and kin.
 */
#ifndef DUALCAN_PROTOCOL_BYTE_ORDER_H
#define DUALCAN_PROTOCOL_BYTE_ORDER_H

#include "protocol/c_types.h"

static inline uint16_t dualcan_load_le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static inline uint32_t dualcan_load_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline void dualcan_store_le16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static inline void dualcan_store_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

#ifdef __cplusplus
namespace dualcan {
inline uint16_t loadLe16(const uint8_t* p) { return dualcan_load_le16(p); }
inline uint32_t loadLe32(const uint8_t* p) { return dualcan_load_le32(p); }
inline void storeLe16(uint8_t* p, uint16_t v) { dualcan_store_le16(p, v); }
inline void storeLe32(uint8_t* p, uint32_t v) { dualcan_store_le32(p, v); }
}  // namespace dualcan
#endif

#endif /* DUALCAN_PROTOCOL_BYTE_ORDER_H */
