/*
 * Decides which frames a client gets, with at most one entry for each identifier, standard and
 * extended kept apart. Each entry remembers the last frame it let through, and both the interval
 * and the content check compare against that one.
 */
#include "serve/receive_filters.h"

#include <algorithm>

namespace cli {

namespace {
bool sameId(const Frame& a, const Frame& b) { return a.id == b.id && a.extended == b.extended; }
}  // namespace

void ReceiveFilters::subscribe(const Frame& idOnly, uint64_t intervalUs) {
    // Replaces any earlier entry, content filters included, and so forgets its history: the next
    // frame passes.
    unsubscribe(idOnly);
    Entry e;
    e.key = idOnly;
    e.intervalUs = intervalUs;
    entries_.push_back(e);
}

void ReceiveFilters::filter(const Frame& mask, uint64_t intervalUs) {
    unsubscribe(mask);
    Entry e;
    e.key = mask;
    e.content = true;
    e.intervalUs = intervalUs;
    entries_.push_back(e);
}

void ReceiveFilters::unsubscribe(const Frame& idOnly) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return sameId(e.key, idOnly); }),
                   entries_.end());
}

bool ReceiveFilters::pass(const Frame& frame, uint64_t nowUs) {
    for (Entry& e : entries_) {
        if (!sameId(e.key, frame)) continue;
        // A throttled frame leaves the entry untouched, so a change it carried still counts
        // against the next frame after the interval.
        if (e.seen && e.intervalUs != 0 && nowUs - e.lastUs < e.intervalUs) return false;
        if (e.content && e.seen) {
            bool changed = false;
            for (uint8_t i = 0; i < e.key.length && i < 8; ++i) {
                // XOR finds changed bits and the mask picks those that matter: with mask F0, 12 to
                // 15 gives 07 & F0 = 0, no change, while 12 to 22 gives 30 and passes.
                changed = changed || ((frame.data[i] ^ e.last[i]) & e.key.data[i]) != 0;
            }
            if (!changed) return false;
        }
        e.seen = true;
        e.lastUs = nowUs;
        for (int i = 0; i < 8; ++i) e.last[i] = frame.data[i];
        return true;
    }
    return false;
}

}  // namespace cli
