// The toolbar's line for a channel's bus state: "error-active, tx 0 rx 0",
// "error-warning", "error-passive" or "bus-off", then the error counters,
// and what else the adapter last reported (bus error, frames lost).
#pragma once

#include <string>

#include "formats/error_frame.h"

namespace cli {
namespace extcap {

std::string describeBusState(const ErrorState& state, bool busOff);

}  // namespace extcap
}  // namespace cli
