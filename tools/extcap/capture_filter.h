// The capture filter of an extcap interface, in dump's filter syntax:
// "123:7FF", "400~700", "j", separated by commas or spaces, so
// "-f 123:7FF,18FEF100:1FFFFFFF" passes what "dump can0,123:7FF,18FEF100:1FFFFFFF" shows.
#pragma once

#include <string>
#include <string_view>

#include "arguments/filter.h"

namespace cli {
namespace extcap {

// An empty text (or only separators) passes everything.
bool parseCaptureFilter(std::string_view text, FilterSet& out, std::string& why);

}  // namespace extcap
}  // namespace cli
