#include "serve/serve_settings.h"

#include "formats/hex.h"

namespace cli {

namespace {
bool parseIpv4(const std::string& text, uint32_t& ip) {
    uint32_t value = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? text.find('.', at) : text.size();
        if (end == std::string::npos || end == at || end - at > 3) return false;
        uint64_t octet = 0;
        if (!parseDecimal(std::string_view(text).substr(at, end - at), octet) || octet > 255) return false;
        value = value << 8 | static_cast<uint32_t>(octet);
        at = end + 1;
    }
    ip = value;
    return true;
}

bool positive(const std::string& text, uint64_t max, std::size_t& out) {
    uint64_t v = 0;
    if (!parseDecimal(text, v) || v == 0 || v > max) return false;
    out = static_cast<std::size_t>(v);
    return true;
}
}  // namespace

bool parseNetwork(const std::string& text, Network& out, std::string& why) {
    const std::size_t slash = text.find('/');
    uint32_t ip = 0;
    if (!parseIpv4(text.substr(0, slash), ip)) {
        why = "not an IPv4 address: give a network as 192.168.1.0/24";
        return false;
    }
    uint64_t bits = 32;
    if (slash != std::string::npos && (!parseDecimal(std::string_view(text).substr(slash + 1), bits) || bits > 32)) {
        why = "the prefix length after '/' is 0 to 32";
        return false;
    }
    out.mask = bits == 0 ? 0 : ~0u << (32 - bits);
    out.ip = ip & out.mask;
    return true;
}

bool inNetwork(const Network& n, uint32_t ip) { return (ip & n.mask) == n.ip; }

bool parseHostPort(const std::string& text, std::string& host, uint16_t& port, std::string& why) {
    const std::size_t colon = text.rfind(':');
    host = text.substr(0, colon);
    if (colon != std::string::npos) {
        uint64_t p = 0;
        if (!parseDecimal(std::string_view(text).substr(colon + 1), p) || p > 65535) {
            why = "the port after ':' is 0 to 65535";
            return false;
        }
        port = static_cast<uint16_t>(p);
    }
    if (host.empty() && colon == std::string::npos) {
        why = "give a host, HOST:PORT or :PORT";
        return false;
    }
    return true;
}

bool readServeSettings(const ServeGiven& g, ServeSettings& s, std::string& why) {
    if (!readCommonOptions(g.common, s.common, why)) return false;
    if (g.interfaces.empty()) {
        why = "name the channels to serve: dualcan serve can0 can1";
        return false;
    }
    for (const std::string& name : g.interfaces) {
        Channel ch;
        if (!parseInterfaceName(name, ch, why)) {
            why = "bad interface '" + name + "': " + why;
            return false;
        }
        for (const Channel& other : s.channels) {
            if (other == ch) {
                why = "interface " + name + " given twice";
                return false;
            }
        }
        s.channels.push_back(ch);
    }
    if (!g.listen.empty()) {
        std::string host;
        if (!parseHostPort(g.listen, host, s.port, why)) {
            why = "bad --listen '" + g.listen + "': " + why;
            return false;
        }
        if (!host.empty()) s.listenHost = host;
    }
    for (const std::string& a : g.allow) {
        Network n;
        if (!parseNetwork(a, n, why)) {
            why = "bad --allow '" + a + "': " + why;
            return false;
        }
        s.allowed.push_back(n);
    }
    if (!g.maxClients.empty() && !positive(g.maxClients, 1000, s.maxClients)) {
        why = "bad --max-clients '" + g.maxClients + "': 1 to 1000";
        return false;
    }
    if (!g.queueBytes.empty() && !positive(g.queueBytes, 1u << 30, s.queueBytes)) {
        why = "bad --queue '" + g.queueBytes + "': a number of bytes up to 1 GiB";
        return false;
    }
    std::size_t beaconPort = s.beaconPort;
    if (!g.beaconPort.empty() && !positive(g.beaconPort, 65535, beaconPort)) {
        why = "bad --beacon-port '" + g.beaconPort + "': 1 to 65535";
        return false;
    }
    s.beaconPort = static_cast<uint16_t>(beaconPort);
    s.readOnly = g.readOnly;
    s.beacon = g.beacon;
    return true;
}

bool peerAllowed(const ServeSettings& s, uint32_t ip) {
    if ((ip >> 24) == 127) return true;
    for (const Network& n : s.allowed) {
        if (inNetwork(n, ip)) return true;
    }
    return false;
}

}  // namespace cli
