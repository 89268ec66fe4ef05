/*
 * Turns the text of receive filters and interface arguments into filter sets and tests frames
 * against them. parseInterfaceArg splits its argument at the commas and hands the parts to
 * parseInterfaceName and parseFilter; passes then builds a frame's key once and compares it with
 * the filters in order. Both parsers here fill a local value and assign out only on success, so a
 * failed parse leaves the caller's value as it was.
 */
#include "arguments/filter.h"

#include "formats/hex.h"

namespace cli {

uint32_t frameKey(const Frame& frame) {
    return frame.id | (frame.extended ? KEY_EXTENDED : 0) | (frame.remote ? KEY_REMOTE : 0);
}

bool parseFilter(std::string_view text, Filter& out, std::string& why) {
    const std::size_t sep = text.find_first_of(":~");
    if (sep == std::string_view::npos) {
        why = "a filter is id:mask or id~mask";
        return false;
    }
    Filter f;
    const std::string_view id = text.substr(0, sep);
    if (!parseHex32(id, f.id) || !parseHex32(text.substr(sep + 1), f.mask)) {
        why = "filter id and mask are 1 to 8 hex digits";
        return false;
    }
    // The number of digits decides, not the value: 123:7FF matches standard and extended frames
    // alike, while 00000123:7FF becomes mask 0x800007FF.
    if (id.size() == 8) {
        f.id |= KEY_EXTENDED;
        f.mask |= KEY_EXTENDED;
    }
    f.inverted = text[sep] == '~';
    out = f;
    return true;
}

namespace {
// The id is masked too, so its bits outside the mask do not count: 123:700 matches key 0x1FF, as
// both sides come to 0x100.
bool matches(const Filter& f, uint32_t key) { return ((key & f.mask) == (f.id & f.mask)) != f.inverted; }
}  // namespace

bool passes(const FilterSet& set, const Frame& frame) {
    if (set.filters.empty()) return true;
    const uint32_t key = frameKey(frame);
    for (const Filter& f : set.filters) {
        // The first filter that settles the result ends the loop: a match when one is enough, a
        // miss when all must match.
        if (matches(f, key) != set.joined) return !set.joined;
    }
    return set.joined;
}

bool parseInterfaceArg(std::string_view text, InterfaceArg& out, std::string& why) {
    InterfaceArg arg;
    std::size_t comma = text.find(',');
    arg.any = text.substr(0, comma) == ANY_INTERFACE;
    if (!arg.any && !parseInterfaceName(text.substr(0, comma), arg.channel, why)) return false;
    // An empty part, as in "can0,", reaches parseFilter and is refused for want of a separator.
    while (comma != std::string_view::npos) {
        text.remove_prefix(comma + 1);
        comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        if (part == "j" || part == "J") {
            arg.filters.joined = true;
            continue;
        }
        Filter f;
        if (!parseFilter(part, f, why)) {
            why = "filter '" + std::string(part) + "': " + why;
            return false;
        }
        arg.filters.filters.push_back(f);
    }
    out = std::move(arg);
    return true;
}

}  // namespace cli
