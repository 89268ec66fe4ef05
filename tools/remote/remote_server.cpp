/*
 * Parses the --connect value and keeps the resolved address in process-wide state, which
 * remoteServer() hands out as a pointer once a choice has succeeded.
 */
#include "remote/remote_server.h"

#include "formats/hex.h"
#include "formats/socketcand_text.h"

namespace cli {

namespace {
net::Address chosen;
bool remote = false;
}  // namespace

bool chooseRemoteServer(const std::string& hostPort, std::string& why) {
    std::string host = hostPort;
    uint16_t port = SOCKETCAND_PORT;
    const std::size_t colon = hostPort.rfind(':');
    if (colon != std::string::npos) {
        uint64_t p = 0;
        host = hostPort.substr(0, colon);
        // Without a colon the default port stands; with one, a port must follow, so "host:" and
        // "host:70000" are both refused.
        if (!parseDecimal(std::string_view(hostPort).substr(colon + 1), p) || p == 0 || p > 65535) {
            why = "bad --connect '" + hostPort + "': the port after ':' is 1 to 65535";
            return false;
        }
        port = static_cast<uint16_t>(p);
    }
    if (host.empty()) {
        why = "bad --connect '" + hostPort + "': give HOST or HOST:PORT";
        return false;
    }
    if (!net::startUp(why) || !net::resolve(host, chosen.ip, why)) return false;
    chosen.port = port;
    // Set last, so a failed first choice leaves remoteServer() returning nullptr.
    remote = true;
    return true;
}

const net::Address* remoteServer() { return remote ? &chosen : nullptr; }

}  // namespace cli
