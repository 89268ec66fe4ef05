// The pauses that give the adapter time to act on what it was sent, in
// milliseconds: the open's handshake and the channel commands.
#pragma once

#include <cstdint>

namespace dualcan {

// Open: after closing an adapter still open at the USB level, before opening it again.
constexpr uint32_t REOPEN_PAUSE_MS = 10;
// Open: after the worker started, before the adapter is first asked to identify itself.
constexpr uint32_t BEFORE_IDENTIFY_MS = 10;
// Open: between identification requests.
constexpr uint32_t IDENTIFY_INTERVAL_MS = 50;
// Open: after the adapter reported ready, before the open returns.
constexpr uint32_t AFTER_READY_MS = 100;
// VCI_InitCAN and VCI_StartCAN: after their commands were written.
constexpr uint32_t CHANNEL_COMMAND_MS = 100;

}  // namespace dualcan
