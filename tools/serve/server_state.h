// What the server's loop keeps: the adapters with their channels (read by
// the threads of adapter_readers.h), and the clients with their protocol
// state. Shared by server.cpp (sockets,
// adapters, the loop) and client_requests.cpp (what each request does).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "formats/error_frame.h"
#include "formats/timestamp.h"
#include "platform/net_socket.h"
#include "serve/adapter_readers.h"
#include "serve/beacon.h"
#include "serve/output_queue.h"
#include "serve/receive_filters.h"
#include "serve/send_jobs.h"
#include "serve/serve_settings.h"

namespace cli {

// One adapter: opened as a whole, unplugged and re-plugged as a whole.
struct ServedDevice {
    uint32_t index = 0;
    std::unique_ptr<Adapters> adapters;  // null while unplugged
    std::unique_ptr<DeviceClock> clock;
    uint64_t retryUs = 0;  // monotonic time of the next re-open while unplugged
};

struct ServedPort {
    Channel channel;
    std::string name;
    std::size_t device = 0;  // into State::devices
    uint64_t rxFrames = 0, rxBytes = 0, txFrames = 0, txBytes = 0;
    ErrorState errors;
    uint16_t statusWord = 0;
    bool statusKnown = false;
};

enum class ClientMode { NoBus, Bcm, Raw, Control };

struct Client {
    Client(net::Socket s, net::Address p, std::size_t queueBytes) : socket(s), peer(p), out(queueBytes) {}
    net::Socket socket;
    net::Address peer;
    ClientMode mode = ClientMode::NoBus;
    int port = -1;
    std::string inbox;
    OutputQueue out;
    bool loopback = false;
    bool listenOnly = false;
    SendJobs jobs;
    ReceiveFilters filters;
    uint64_t statisticsUs = 0;  // 0: off
    uint64_t statisticsDueUs = 0;
    bool closing = false;  // send what is queued, then close
    bool gone = false;     // closed: remove
    std::string why;       // for the log, when it ends
};

struct ServerState {
    explicit ServerState(const ServeSettings& s) : settings(s) {}
    const ServeSettings& settings;
    std::vector<ServedDevice> devices;
    std::vector<ServedPort> ports;
    std::vector<std::unique_ptr<Client>> clients;
    net::Socket listener = net::NO_SOCKET;
    Beacon beacon;
    uint64_t nowWallUs = 0;
    uint64_t nowMonoUs = 0;

    // A frame that reached the bus from a client (or its periodic job):
    // counted, and seen by the channel's other clients (the sender itself
    // only with loopback). False, with a reply to the sender, when the
    // adapter did not take it.
    bool transmit(Client& from, const Frame& frame);
    // Gives a frame of the port's bus to the clients that take it.
    void deliver(std::size_t port, const Frame& frame, uint64_t wallUs, const Client* skip);
    void deliverError(std::size_t port, uint32_t classes);
};

// One element a client sent.
void handleElement(ServerState& state, Client& client, const std::string& element);

// "dualcan serve: ..." on standard error.
void logLine(const std::string& text);
std::string clientName(const Client& c);

}  // namespace cli
