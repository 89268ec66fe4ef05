/*
 * Words the last reported error state and the bus-off flag as one line; the toolbar compares it
 * with the line before to see whether anything changed.
 */
#include "extcap/bus_state.h"

#include "dualcan.h"

namespace cli {
namespace extcap {

std::string describeBusState(const ErrorState& state, bool busOff) {
    // The first match wins: with both the passive and the warning bit set, the line says
    // error-passive.
    std::string s = busOff                                          ? "bus-off"
                    : (state.status & DUALCAN_ERR_STATUS_ERROR_PASSIVE) != 0 ? "error-passive"
                    : (state.status & DUALCAN_ERR_STATUS_ERROR_WARNING) != 0 ? "error-warning"
                                                                     : "error-active";
    s += ", tx " + std::to_string(state.txErrors) + " rx " + std::to_string(state.rxErrors);
    if (state.status & DUALCAN_ERR_STATUS_BUS_ERROR) s += ", bus errors";
    if (state.status & DUALCAN_ERR_STATUS_OVERRUN) s += ", frames lost";
    return s;
}

}  // namespace extcap
}  // namespace cli
