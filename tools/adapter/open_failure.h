// Why an adapter did not open, in one line for the user. The one place that
// tells the causes apart: a cause found out some other way is one more check
// in openFailure.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

std::string openFailure(uint32_t device);

}  // namespace cli
