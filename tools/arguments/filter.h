// Receive filters in the usual CAN socket form. A frame's key is its
// identifier with 0x80000000 set for an extended and 0x40000000 for a remote
// frame; the filter "id:mask" matches when  key & mask == id & mask,
// "id~mask" when it does not. An id written with 8 hex digits also sets
// 0x80000000 in id and mask, so it matches extended frames only.
//
// A frame passes a set of filters when any one matches; after "j" it must
// match all of them. A set without filters passes everything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arguments/interface_name.h"
#include "formats/frame.h"

namespace cli {

constexpr uint32_t KEY_EXTENDED = 0x80000000u;
constexpr uint32_t KEY_REMOTE = 0x40000000u;

struct Filter {
    uint32_t id = 0;
    uint32_t mask = 0;
    bool inverted = false;
};

struct FilterSet {
    std::vector<Filter> filters;
    bool joined = false;
};

uint32_t frameKey(const Frame& frame);

bool parseFilter(std::string_view text, Filter& out, std::string& why);

bool passes(const FilterSet& set, const Frame& frame);

// An interface argument of the dump command: "can0", "can0,123:7FF,400~700",
// "can1,100:700,j", or "any" (every channel that answers, as candump has it)
// with its filters. why names the part that is wrong.
constexpr const char* ANY_INTERFACE = "any";

struct InterfaceArg {
    Channel channel;  // unset for any
    bool any = false;
    FilterSet filters;
};

bool parseInterfaceArg(std::string_view text, InterfaceArg& out, std::string& why);

}  // namespace cli
