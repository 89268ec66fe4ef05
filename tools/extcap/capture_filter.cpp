/*
 * Splits the filter text at commas, spaces and tabs into a local set, which replaces the caller's
 * only once every part has parsed.
 */
#include "extcap/capture_filter.h"

namespace cli {
namespace extcap {

bool parseCaptureFilter(std::string_view text, FilterSet& out, std::string& why) {
    FilterSet set;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(", \t");
        const std::string_view part = text.substr(0, end);
        // With no separator left, end is npos and end + 1 would wrap to 0, so the loop would never
        // end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (part.empty()) continue;
        if (part == "j" || part == "J") {
            set.joined = true;
            continue;
        }
        Filter f;
        if (!parseFilter(part, f, why)) {
            why = "filter '" + std::string(part) + "': " + why;
            return false;
        }
        set.filters.push_back(f);
    }
    out = std::move(set);
    return true;
}

}  // namespace extcap
}  // namespace cli
