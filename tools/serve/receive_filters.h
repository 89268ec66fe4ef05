// bcmmode's reception: "subscribe" passes every frame of an identifier,
// "filter" only those whose data under its mask changed since the last one
// passed; either may throttle to one frame per interval. Without any, a
// bcmmode client receives nothing, as with socketcand.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/frame.h"

namespace cli {

class ReceiveFilters {
public:
    void subscribe(const Frame& idOnly, uint64_t intervalUs);
    // mask: the frame's data bytes (its length says how many count).
    void filter(const Frame& mask, uint64_t intervalUs);
    void unsubscribe(const Frame& idOnly);

    // Whether the frame goes to the client now (and notes it when it does).
    bool pass(const Frame& frame, uint64_t nowUs);

private:
    struct Entry {
        Frame key;  // id; for a content filter, the mask in its data
        bool content = false;
        uint64_t intervalUs = 0;
        bool seen = false;
        uint64_t lastUs = 0;
        uint8_t last[8] = {};
    };
    std::vector<Entry> entries_;
};

}  // namespace cli
