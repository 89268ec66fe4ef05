// dualcan serve's one loop: it owns the adapters and every client
// connection; only the frames read from the adapters come from other threads
// (adapter_readers.h). Each turn hands the frames that came to the clients
// of their channel, runs the periodic sends and statistics that are due, and
// serves the sockets that are ready, without ever waiting on one client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "serve/serve_settings.h"

namespace cli {

class Server {
public:
    explicit Server(const ServeSettings& settings);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the adapters and the listening socket; false with why.
    bool start(std::string& why);
    // Serves until a stop is requested, then closes every client.
    void run();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cli
