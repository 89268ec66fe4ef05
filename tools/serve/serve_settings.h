// The serve command's settings: the channels, where to listen, who may
// connect, and the limits that keep one client from hurting the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "arguments/command_line.h"
#include "arguments/interface_name.h"

namespace cli {

struct ServeGiven {
    CommonOptions common;
    std::vector<std::string> interfaces;
    std::string listen;
    std::vector<std::string> allow;
    std::string maxClients, queueBytes, beaconPort;
    bool readOnly = false;
    bool beacon = false;
};

// An IPv4 network, "192.168.1.0/24"; a bare address is a /32.
struct Network {
    uint32_t ip = 0;
    uint32_t mask = 0;
};

bool parseNetwork(const std::string& text, Network& out, std::string& why);
bool inNetwork(const Network& n, uint32_t ip);

constexpr uint32_t LOOPBACK_IP = 0x7F000001u;
constexpr std::size_t DEFAULT_MAX_CLIENTS = 16;
// About 25,000 frame lines: over a second of both channels at full load.
constexpr std::size_t DEFAULT_QUEUE_BYTES = 1u << 20;

struct ServeSettings {
    CommonSettings common;
    std::vector<Channel> channels;
    std::string listenHost = "127.0.0.1";
    uint32_t listenIp = LOOPBACK_IP;
    uint16_t port = 29536;
    std::vector<Network> allowed;  // beside the loopback network, always allowed
    std::size_t maxClients = DEFAULT_MAX_CLIENTS;
    std::size_t queueBytes = DEFAULT_QUEUE_BYTES;
    bool readOnly = false;
    bool beacon = false;
    uint16_t beaconPort = 42000;
};

// "HOST", "HOST:PORT" or ":PORT"; the host is left unresolved.
bool parseHostPort(const std::string& text, std::string& host, uint16_t& port, std::string& why);

// Everything but resolving the listen host, which the caller does.
bool readServeSettings(const ServeGiven& given, ServeSettings& out, std::string& why);

// Whether a peer may connect: the loopback network always, others only when
// an --allow network holds them.
bool peerAllowed(const ServeSettings& s, uint32_t ip);

}  // namespace cli
