/* SPDX-License-Identifier: MIT */
#include "protocol/stamp_mapping.h"

#define NS_PER_US_SCALE 1000000000 /* drift_ppb x microseconds / this = microseconds */
#define MAX_PAIRS ((DUALCAN_MAPPING_SEGMENTS + 1) * DUALCAN_MAPPING_SEGMENTS / 2)

/* The line's offset at adapter time a. Division truncates toward zero, as
 * in C99 (the python mirror does the same). */
static int64_t line_at(const struct dualcan_stamp_mapping *m, int64_t a)
{
    return m->line.offset_us + m->drift_ppb * (a - m->line.adapter_us) / NS_PER_US_SCALE;
}

void dualcan_stamp_mapping_init(struct dualcan_stamp_mapping *m)
{
    uint32_t i;

    for (i = 0; i < DUALCAN_MAPPING_SEGMENTS; ++i) {
        m->lowest[i].adapter_us = 0;
        m->lowest[i].offset_us = 0;
    }
    m->segments = 0;
    m->current.adapter_us = 0;
    m->current.offset_us = 0;
    m->segment_start_us = 0;
    m->drift_ppb = 0;
    m->line = m->current;
    m->first_host_us = 0;
    m->reads = 0;
    m->started = 0;
}

static void keep_segment(struct dualcan_stamp_mapping *m, struct dualcan_mapping_point p)
{
    uint32_t i;

    if (m->segments == DUALCAN_MAPPING_SEGMENTS) {
        for (i = 1; i < m->segments; ++i)
            m->lowest[i - 1] = m->lowest[i];
        --m->segments;
    }
    m->lowest[m->segments++] = p;
}

static void forget_before(struct dualcan_stamp_mapping *m, int64_t adapter_us)
{
    uint32_t old = 0;
    uint32_t i;

    while (old < m->segments && m->lowest[old].adapter_us < adapter_us)
        ++old;
    for (i = old; i < m->segments; ++i)
        m->lowest[i - old] = m->lowest[i];
    m->segments -= old;
}

static void sort(int64_t *v, uint32_t n)
{
    uint32_t i, j;

    for (i = 1; i < n; ++i) {
        int64_t x = v[i];

        for (j = i; j > 0 && v[j - 1] > x; --j)
            v[j] = v[j - 1];
        v[j] = x;
    }
}

/* The median slope between the lowest points (finished segments and the
 * one under way) at least a segment apart; keeps the drift when there are
 * none or they span too little. */
static void estimate_drift(struct dualcan_stamp_mapping *m)
{
    struct dualcan_mapping_point p[DUALCAN_MAPPING_SEGMENTS + 1];
    int64_t slopes[MAX_PAIRS];
    uint32_t n = 0, pairs = 0, i, j;

    for (i = 0; i < m->segments; ++i)
        p[n++] = m->lowest[i];
    p[n++] = m->current;
    if (p[n - 1].adapter_us - p[0].adapter_us < DUALCAN_MAPPING_DRIFT_SPAN_US)
        return;
    for (i = 0; i < n; ++i) {
        for (j = i + 1; j < n; ++j) {
            int64_t da = p[j].adapter_us - p[i].adapter_us;
            int64_t doff = p[j].offset_us - p[i].offset_us;

            if (da < DUALCAN_MAPPING_SEGMENT_US)
                continue;
            if (doff > DUALCAN_MAPPING_JUMP_US)
                doff = DUALCAN_MAPPING_JUMP_US;
            if (doff < -DUALCAN_MAPPING_JUMP_US)
                doff = -DUALCAN_MAPPING_JUMP_US;
            slopes[pairs++] = doff * NS_PER_US_SCALE / da;
        }
    }
    if (pairs == 0)
        return;
    sort(slopes, pairs);
    m->drift_ppb = slopes[(pairs - 1) / 2];
    if (m->drift_ppb > DUALCAN_MAPPING_MAX_DRIFT_PPB)
        m->drift_ppb = DUALCAN_MAPPING_MAX_DRIFT_PPB;
    if (m->drift_ppb < -DUALCAN_MAPPING_MAX_DRIFT_PPB)
        m->drift_ppb = -DUALCAN_MAPPING_MAX_DRIFT_PPB;
}

/* The line of the drift's slope through the lowest point under it, among
 * the last segments: the nearer the point, the less an error of the drift
 * tilts the line where it is used. */
static void fit_line(struct dualcan_stamp_mapping *m)
{
    uint32_t i;

    m->line = m->current;
    for (i = 0; i < m->segments; ++i) {
        if (m->current.adapter_us - m->lowest[i].adapter_us > DUALCAN_MAPPING_FIT_US)
            continue;
        if (m->lowest[i].offset_us < line_at(m, m->lowest[i].adapter_us)) {
            m->line = m->lowest[i];
        }
    }
}

static void start_afresh(struct dualcan_stamp_mapping *m, struct dualcan_mapping_point p)
{
    m->segments = 0;
    m->current = p;
    m->segment_start_us = p.adapter_us;
    m->line = p;
}

void dualcan_stamp_mapping_read(struct dualcan_stamp_mapping *m, uint64_t host_us, uint64_t adapter_us)
{
    struct dualcan_mapping_point p;

    p.adapter_us = (int64_t)adapter_us;
    p.offset_us = (int64_t)(host_us - adapter_us);
    if (!m->started) {
        m->started = 1;
        m->first_host_us = (int64_t)host_us;
        m->reads = 1;
        start_afresh(m, p);
        return;
    }
    ++m->reads;
    if (p.offset_us < line_at(m, p.adapter_us) - DUALCAN_MAPPING_JUMP_US ||
        p.adapter_us - m->current.adapter_us > DUALCAN_MAPPING_WINDOW_US) {
        start_afresh(m, p); /* the adapter's clock stepped forward, or a long idle */
        return;
    }
    if (p.adapter_us - m->segment_start_us >= DUALCAN_MAPPING_SEGMENT_US) {
        if (m->current.offset_us > line_at(m, m->current.adapter_us) + DUALCAN_MAPPING_JUMP_US) {
            start_afresh(m, m->current); /* stepped back, or a whole segment read late */
        } else {
            keep_segment(m, m->current);
        }
        forget_before(m, p.adapter_us - DUALCAN_MAPPING_WINDOW_US);
        m->current = p;
        m->segment_start_us = p.adapter_us;
        estimate_drift(m);
        fit_line(m);
    } else if (p.offset_us < m->current.offset_us) {
        m->current = p;
    }
    if (p.offset_us < line_at(m, p.adapter_us))
        m->line = p;
}

uint64_t dualcan_stamp_mapping_host(const struct dualcan_stamp_mapping *m, uint64_t adapter_us)
{
    if (!m->started)
        return 0;
    return adapter_us + (uint64_t)line_at(m, (int64_t)adapter_us);
}

int dualcan_stamp_mapping_settled(const struct dualcan_stamp_mapping *m, uint64_t host_now_us)
{
    return m->started && (int64_t)host_now_us - m->first_host_us >= DUALCAN_MAPPING_SETTLE_US;
}
