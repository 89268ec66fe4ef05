#include "serve/server.h"

#include <algorithm>
#include <cstdio>

#include "dualcan.h"
#include "arguments/bitrate.h"
#include "platform/platform.h"
#include "formats/socketcand_text.h"
#include "serve/server_state.h"

namespace cli {

namespace {
constexpr uint64_t ERROR_POLL_US = 100000;
constexpr uint64_t REOPEN_US = 1000000;
constexpr std::size_t READ_CHUNK = 16384;     // per client and turn, so no client starves the rest
constexpr int ELEMENTS_PER_TURN = 256;
// SocketCAN's error classes for what only the server sees.
constexpr uint32_t ERROR_CLASS_BUS_OFF = 0x040;    // the adapter went away
constexpr uint32_t ERROR_CLASS_RESTARTED = 0x100;  // and came back

bool takes(const Client& c, std::size_t port) {
    return !c.gone && c.port == static_cast<int>(port) && (c.mode == ClientMode::Raw || c.mode == ClientMode::Bcm);
}
}  // namespace

void logLine(const std::string& text) { std::fprintf(stderr, "dualcan serve: %s\n", text.c_str()); }

std::string clientName(const Client& c) { return "client " + net::formatAddress(c.peer); }

void ServerState::deliver(std::size_t port, const Frame& frame, uint64_t wallUs, const Client* skip) {
    // socketcand's rawmode does not pass remote frames; its bcmmode writes
    // the data bytes spaced.
    if (frame.remote) return;
    std::string raw, spaced;
    for (auto& owned : clients) {
        Client& c = *owned;
        if (&c == skip || !takes(c, port)) continue;
        if (c.mode == ClientMode::Raw) {
            if (raw.empty()) raw = formatFrame(frame, wallUs);
            c.out.pushFrame(raw);
        } else if (c.filters.pass(frame, nowMonoUs)) {
            if (spaced.empty()) spaced = formatFrame(frame, wallUs, true);
            c.out.pushFrame(spaced);
        }
    }
}

void ServerState::deliverError(std::size_t port, uint32_t classes) {
    const std::string line = formatError(classes, nowWallUs);
    for (auto& owned : clients) {
        if (takes(*owned, port)) owned->out.pushFrame(line);
    }
}

bool ServerState::transmit(Client& from, const Frame& frame) {
    ServedPort& p = ports[static_cast<std::size_t>(from.port)];
    ServedDevice& d = devices[p.device];
    if (!d.adapters || !d.adapters->transmit(p.channel, &frame, 1)) {
        if (!from.out.pushReply(d.adapters ? "< error could not send frame >" : "< error adapter unplugged >")) {
            from.gone = true;
        }
        return false;
    }
    ++p.txFrames;
    p.txBytes += payloadBytes(frame);
    deliver(static_cast<std::size_t>(from.port), frame, nowWallUs, from.loopback ? nullptr : &from);
    return true;
}

struct Server::State : ServerState {
    using ServerState::ServerState;
    AdapterReaders readers;
    std::vector<Arrival> arrivals;
    std::vector<Frame> due;
    std::vector<net::Watch> watches;
    uint64_t lastErrorPollUs = 0;
    uint64_t errorPolls = 0;

    bool openDevice(ServedDevice& d, std::string& why) {
        auto a = std::make_unique<Adapters>();
        for (const ServedPort& p : ports) {
            if (&devices[p.device] == &d && !a->start(p.channel, settings.common.timingKey, why)) return false;
        }
        d.adapters = std::move(a);
        d.clock = std::make_unique<DeviceClock>();
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (&devices[ports[i].device] == &d) readers.start(i, *d.adapters, ports[i].channel, *d.clock);
        }
        return true;
    }

    // The frames the readers took from the adapters, to the clients.
    void deliverArrivals() {
        arrivals.clear();
        readers.take(arrivals);
        for (const Arrival& a : arrivals) {
            ServedPort& p = ports[a.port];
            ++p.rxFrames;
            p.rxBytes += payloadBytes(a.frame);
            deliver(a.port, a.frame, a.wallUs, nullptr);
        }
    }

    // Error state changes as error frames; an unplugged adapter as bus-off.
    void pollErrors() {
        ++errorPolls;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            ServedPort& p = ports[i];
            ServedDevice& d = devices[p.device];
            if (!d.adapters) continue;
            const ChannelErrors e = d.adapters->errors(p.channel);
            if (e.code & ERR_NOT_OPEN) {
                unplugged(d);
                continue;
            }
            // The library's load figure needs a second or more between samples.
            if (errorPolls % 10 == 0) p.statusKnown = d.adapters->status(p.channel, p.statusWord);
            const ErrorState now = errorStateOf(e.code, e.detail);
            if (now == p.errors) continue;
            const Frame f = errorFrame(p.errors, now);
            p.errors = now;
            deliverError(i, f.id & ~ERROR_FRAME_FLAG);
        }
    }

    void unplugged(ServedDevice& d) {
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (&devices[ports[i].device] == &d) readers.stop(i);
        }
        deliverArrivals();
        d.adapters.reset();  // closes the adapter, so that it can be opened again
        d.retryUs = nowMonoUs + REOPEN_US;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (&devices[ports[i].device] != &d) continue;
            deliverError(i, ERROR_CLASS_BUS_OFF);
            ports[i].errors = ErrorState();
        }
        logLine("adapter " + std::to_string(d.index) + " was unplugged; waiting for it");
    }

    void reopen() {
        for (ServedDevice& d : devices) {
            if (d.adapters || nowMonoUs < d.retryUs) continue;
            std::string why;
            if (!openDevice(d, why)) {
                d.retryUs = nowMonoUs + REOPEN_US;
                continue;
            }
            logLine("adapter " + std::to_string(d.index) + " is back");
            for (std::size_t i = 0; i < ports.size(); ++i) {
                if (&devices[ports[i].device] == &d) deliverError(i, ERROR_CLASS_RESTARTED);
            }
        }
    }

    void runTimers() {
        for (auto& owned : clients) {
            Client& c = *owned;
            if (c.gone) continue;
            if (!c.jobs.empty()) {
                due.clear();
                c.jobs.takeDue(nowMonoUs, due);
                for (const Frame& f : due) {
                    if (settings.readOnly || c.listenOnly) break;
                    transmit(c, f);
                }
            }
            if (c.mode == ClientMode::Control && c.statisticsUs != 0 && nowMonoUs >= c.statisticsDueUs) {
                const ServedPort& p = ports[static_cast<std::size_t>(c.port)];
                c.statisticsDueUs = nowMonoUs + c.statisticsUs;
                if (!c.out.pushReply(formatStatistics(p.rxBytes, p.rxFrames, p.txBytes, p.txFrames))) c.gone = true;
            }
            // Frames dropped for this client: told as the controller's
            // overflow error frame, once there is room for it.
            if (c.out.takeUnreportedDrops() != 0) c.out.pushReply(formatError(ERROR_CLASS_CONTROLLER, nowWallUs));
        }
    }

    void accept() {
        for (;;) {
            net::Address peer;
            const net::Socket s = net::acceptTcp(listener, peer);
            if (s == net::NO_SOCKET) return;
            const std::string who = "client " + net::formatAddress(peer);
            if (!peerAllowed(settings, peer.ip)) {
                logLine("refused " + who + ": not in an --allow network");
                net::closeSocket(s);
                continue;
            }
            if (clients.size() >= settings.maxClients) {
                const std::string text = "< error too many clients >";
                net::sendSome(s, text.data(), text.size());
                logLine("refused " + who + ": already " + std::to_string(clients.size()) + " clients");
                net::closeSocket(s);
                continue;
            }
            clients.push_back(std::make_unique<Client>(s, peer, settings.queueBytes));
            clients.back()->out.pushReply("< hi >");
            logLine(who + " connected");
        }
    }

    void readClient(Client& c) {
        char buf[READ_CHUNK];
        const long n = net::receiveSome(c.socket, buf, sizeof buf);
        if (n == net::WOULD_BLOCK) return;
        if (n <= 0) {
            c.gone = true;
            if (c.why.empty()) c.why = n == 0 ? "disconnected" : "connection failed";
            return;
        }
        if (!c.closing) c.inbox.append(buf, static_cast<std::size_t>(n));  // what follows a refusal is not read
    }

    // A share of the client's waiting elements each turn, so that one
    // client's burst does not hold up the others; the rest wait for the next.
    void handleInbox(Client& c) {
        std::string element;
        for (int i = 0; i < ELEMENTS_PER_TURN && !c.closing && !c.gone && !c.inbox.empty(); ++i) {
            const Cut cut = cutElement(c.inbox, element);
            if (cut == Cut::NeedMore) break;
            if (cut == Cut::TooLong) {
                c.inbox.clear();
                c.out.pushReply("< error command too long >");
                c.closing = true;
                c.why = "sent an element over " + std::to_string(MAX_ELEMENT) + " bytes";
                break;
            }
            handleElement(*this, c, element);
        }
    }

    void writeClient(Client& c) {
        while (!c.out.empty()) {
            const long n = net::sendSome(c.socket, c.out.data(), c.out.size());
            if (n == net::WOULD_BLOCK) return;
            if (n <= 0) {
                c.gone = true;
                if (c.why.empty()) c.why = "connection failed";
                return;
            }
            c.out.consume(static_cast<std::size_t>(n));
        }
        if (c.closing) c.gone = true;
    }

    void removeGone() {
        for (auto& owned : clients) {
            Client& c = *owned;
            if (!c.gone) continue;
            net::closeSocket(c.socket);
            std::string line = clientName(c) + " left";
            if (!c.why.empty()) line += " (" + c.why + ")";
            if (c.out.dropped() != 0) line += ", " + std::to_string(c.out.dropped()) + " frames dropped for it";
            logLine(line);
        }
        clients.erase(std::remove_if(clients.begin(), clients.end(), [](const auto& c) { return c->gone; }),
                      clients.end());
    }

    // Waits for the sockets and the readers' wake-ups (up to 1 ms, for the
    // timers) and serves the ones that are ready.
    void serveSockets() {
        watches.clear();
        watches.push_back({readers.wakeSocket(), true, false});
        watches.push_back({listener, true, false});
        for (auto& c : clients) watches.push_back({c->socket, true, !c->out.empty()});
        net::waitSockets(watches.data(), watches.size(), 1);
        nowWallUs = wallClockUs();
        nowMonoUs = monotonicUs();
        if (watches[0].readable) deliverArrivals();
        const std::size_t known = clients.size();
        if (watches[1].readable) accept();
        for (std::size_t i = 0; i < known; ++i) {
            Client& c = *clients[i];
            const net::Watch& w = watches[i + 2];
            if (w.readable || w.failed) readClient(c);
            if (!c.gone) handleInbox(c);
            if (!c.gone && (w.writable || !c.out.empty())) writeClient(c);
        }
        removeGone();
    }

    void closeAll() {
        readers.stopAll();
        deliverArrivals();
        for (auto& c : clients) {
            // What is queued goes out if the client takes it at once.
            while (!c->out.empty()) {
                const long n = net::sendSome(c->socket, c->out.data(), c->out.size());
                if (n <= 0) break;
                c->out.consume(static_cast<std::size_t>(n));
            }
            c->gone = true;
            c->why = "server stopped";
        }
        removeGone();
    }
};

Server::Server(const ServeSettings& settings) : state_(std::make_unique<State>(settings)) {}

Server::~Server() {
    if (state_->listener != net::NO_SOCKET) net::closeSocket(state_->listener);
}

bool Server::start(std::string& why) {
    State& s = *state_;
    for (const Channel& ch : s.settings.channels) {
        std::size_t d = 0;
        while (d < s.devices.size() && s.devices[d].index != ch.device) ++d;
        if (d == s.devices.size()) {
            s.devices.emplace_back();
            s.devices.back().index = ch.device;
        }
        ServedPort p;
        p.channel = ch;
        p.name = interfaceName(ch);
        p.device = d;
        s.ports.push_back(p);
    }
    if (!s.readers.open(why)) return false;
    for (ServedDevice& d : s.devices) {
        if (!s.openDevice(d, why)) return false;
    }
    uint32_t ip = 0;
    if (!net::resolve(s.settings.listenHost, ip, why)) return false;
    s.listener = net::listenTcp({ip, s.settings.port}, why);
    if (s.listener == net::NO_SOCKET) return false;
    const uint16_t port = net::localPort(s.listener);
    std::string names;
    std::vector<std::string> buses;
    for (const ServedPort& p : s.ports) {
        names += " " + p.name;
        buses.push_back(p.name);
    }
    if (s.settings.beacon && !s.beacon.open(ip, port, s.settings.beaconPort, buses, why)) return false;
    logLine("serving" + names + " at " + describeTiming(s.settings.common.timingKey) + " on " +
            net::formatAddress({ip, port}) + (s.settings.readOnly ? ", read-only" : ""));
    if ((ip >> 24) != 127 && s.settings.allowed.empty()) {
        logLine("no --allow network given: only this machine may connect");
    }
    return true;
}

void Server::run() {
    State& s = *state_;
    s.nowMonoUs = monotonicUs();
    s.nowWallUs = wallClockUs();
    while (!stopRequested()) {
        s.nowWallUs = wallClockUs();
        s.nowMonoUs = monotonicUs();
        if (s.nowMonoUs - s.lastErrorPollUs >= ERROR_POLL_US) {
            s.lastErrorPollUs = s.nowMonoUs;
            s.pollErrors();
            s.reopen();
        }
        s.runTimers();
        s.beacon.tick(s.nowMonoUs);
        s.serveSockets();
    }
    s.closeAll();
    logLine("stopped");
}

}  // namespace cli
