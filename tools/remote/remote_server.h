// --connect HOST[:PORT]: the socketcand server that stands in for the
// adapters for the rest of the process.
#pragma once

#include <string>

#include "platform/net_socket.h"

namespace cli {

// Resolves the server; from then on Adapters reaches channels through it.
bool chooseRemoteServer(const std::string& hostPort, std::string& why);
// The chosen server, or nullptr when the adapters are local.
const net::Address* remoteServer();

}  // namespace cli
