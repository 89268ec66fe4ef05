// What each request of a client does, mode by mode, with socketcand's
// replies: "< ok >" for a mode change, "< echo >" back, nothing for a frame
// sent, and "< error ... >" for what is refused or malformed.
#include <cstdio>

#include "arguments/bitrate.h"
#include "dualcan.h"
#include "formats/socketcand_text.h"
#include "serve/server_state.h"

namespace cli {

namespace {
// A reply that doesn't fit marks the client gone instead of being skipped, since a client pairs
// replies with its requests by order.
void reply(Client& c, const std::string& text) {
    if (!c.out.pushReply(text)) {
        c.why = "its replies filled the queue";
        c.gone = true;
    }
}

// socketcand ends the connection after a refused open or configuration.
void refuse(Client& c, const std::string& text, const std::string& why) {
    reply(c, text);
    c.closing = true;
    c.why = why;
}

// Returns the index into s.ports, or -1 for a name that isn't served.
int portNamed(const ServerState& s, const std::string& bus) {
    for (std::size_t i = 0; i < s.ports.size(); ++i) {
        if (s.ports[i].name == bus) return static_cast<int>(i);
    }
    return -1;
}

// Answers the client itself when it says no, so callers just return without a second reply.
bool maySend(ServerState& s, Client& c) {
    if (s.settings.readOnly) {
        reply(c, "< error read-only server >");
        return false;
    }
    if (c.listenOnly) {
        reply(c, "< error listen-only >");
        return false;
    }
    return true;
}

// Handles a client that has not opened a bus yet. Bit timing and control modes are accepted only
// here and leave the mode as it is; a successful open moves the client to bcmmode, after which
// handleElement no longer comes this way.
void noBus(ServerState& s, Client& c, const Request& r) {
    switch (r.kind) {
    case RequestKind::Open: {
        const int port = portNamed(s, r.bus);
        if (port < 0) return refuse(c, "< error could not open bus >", "asked for bus '" + r.bus + "'");
        // The port is stored together with the mode change, so every mode past NoBus has a valid
        // index for the status request.
        c.port = port;
        c.mode = ClientMode::Bcm;
        reply(c, "< ok >");
        logLine(clientName(c) + " opened " + r.bus);
        return;
    }
    case RequestKind::BitTiming: {
        uint16_t key = 0;
        std::string why;
        if (portNamed(s, r.bus) < 0) return refuse(c, "< error could not open bus >", "asked for bus '" + r.bus + "'");
        // The bus is shared: a client may name the rate it runs at, not change it.
        if (!parseBitRate(std::to_string(r.bitRate), key, why) || key != s.settings.common.timingKey) {
            // The rate is compared by timing key, not by number: it must parse to the very key the
            // server runs with.
            return refuse(c, "< error configuring interface " + r.bus + " >",
                          "asked for " + std::to_string(r.bitRate) + " bit/s");
        }
        reply(c, "< ok >");
        return;
    }
    case RequestKind::ControlModes:
        if (portNamed(s, r.bus) < 0) return refuse(c, "< error could not open bus >", "asked for bus '" + r.bus + "'");
        if (r.threeSamples) return refuse(c, "< error configuring interface " + r.bus + " >", "asked for three samples");
        // Kept for the rest of the connection: maySend() checks listenOnly at each later send
        // request.
        c.listenOnly = r.listenOnly;
        c.loopback = r.loopback;
        reply(c, "< ok >");
        return;
    case RequestKind::Malformed: reply(c, "< error " + r.why + " >"); return;
    default: reply(c, "< error unknown command >"); return;
    }
}

// Returns true when the request was about modes and has been dealt with, even if refused; false
// passes it on to the requests of the current mode.
bool modeChange(Client& c, const Request& r) {
    ClientMode to;
    switch (r.kind) {
    case RequestKind::RawMode: to = ClientMode::Raw; break;
    case RequestKind::BcmMode: to = ClientMode::Bcm; break;
    case RequestKind::ControlMode: to = ClientMode::Control; break;
    case RequestKind::IsotpMode: reply(c, "< error isotpmode is not served >"); return true;
    default: return false;
    }
    // Asking for the mode already in force gets no reply at all, so "< ok >" marks a real change.
    if (to != c.mode) {
        c.mode = to;
        reply(c, "< ok >");
    }
    return true;
}

// "status": the channel's state, error counters and bus load in percent.
std::string statusLine(const ServerState& s, const ServedPort& p) {
    // The worst condition wins: unplugged, then bus-off, passive and warning. A channel with both
    // the passive and the warning bit set reads "passive".
    const char* state = "active";
    if (!s.devices[p.device].adapters) state = "unplugged";
    else if (p.statusKnown && (p.statusWord & DUALCAN_STATUS_FLAG_BUS_OFF)) state = "bus-off";
    else if (p.errors.status & DUALCAN_ERR_STATUS_ERROR_PASSIVE) state = "passive";
    else if (p.errors.status & DUALCAN_ERR_STATUS_ERROR_WARNING) state = "warning";
    char buf[96];
    // For a passive channel with 130 receive errors, no transmit errors and 12 percent load this
    // gives "< status passive 130 0 12 >"; the load reads 0 while the status word is unknown.
    std::snprintf(buf, sizeof buf, "< status %s %u %u %u >", state, p.errors.rxErrors, p.errors.txErrors,
                  p.statusKnown ? static_cast<unsigned>(p.statusWord >> DUALCAN_STATUS_LOAD_SHIFT) : 0u);
    return buf;
}
}  // namespace

// Dispatches one element by the client's mode. Mode changes, echo and malformed input are handled
// alike in each mode with a bus; the rest is matched against mode and kind together, and what
// matches nothing falls through to the error at the end.
void handleElement(ServerState& s, Client& c, const std::string& element) {
    const Request r = parseRequest(element);
    if (c.mode == ClientMode::NoBus) return noBus(s, c, r);
    if (modeChange(c, r)) return;
    if (r.kind == RequestKind::Echo) return reply(c, "< echo >");
    if (r.kind == RequestKind::Malformed) return reply(c, "< error " + r.why + " >");
    const bool sending = c.mode == ClientMode::Bcm || c.mode == ClientMode::Raw;
    if (c.mode == ClientMode::Control) {
        if (r.kind == RequestKind::Statistics) {
            c.statisticsUs = r.intervalUs;
            // The first report is due a full interval from now, not at once.
            c.statisticsDueUs = s.nowMonoUs + r.intervalUs;
            return;
        }
        if (r.kind == RequestKind::Status) return reply(c, statusLine(s, s.ports[static_cast<std::size_t>(c.port)]));
    } else if (sending && r.kind == RequestKind::Send) {
        if (maySend(s, c)) s.transmit(c, r.frame);
        return;
    } else if (sending && r.kind == RequestKind::Add) {
        // Periodic sends run in rawmode too, beside a raw reader.
        if (maySend(s, c)) c.jobs.add(r.frame, r.intervalUs, s.nowMonoUs);
        return;
    } else if (sending && r.kind == RequestKind::Update) {
        // The order of the && matters: when maySend() refuses, it has already replied, and the
        // missing-job error must not follow.
        if (maySend(s, c) && !c.jobs.update(r.frame)) reply(c, "< error no such send job >");
        return;
    } else if (sending && r.kind == RequestKind::Delete) {
        // No maySend() here, because removing a job puts nothing on the bus.
        if (!c.jobs.remove(r.frame)) reply(c, "< error no such send job >");
        return;
    } else if (c.mode == ClientMode::Bcm && r.kind == RequestKind::Filter) {
        c.filters.filter(r.frame, r.intervalUs);
        return;
    } else if (c.mode == ClientMode::Bcm && r.kind == RequestKind::Subscribe) {
        c.filters.subscribe(r.frame, r.intervalUs);
        return;
    } else if (c.mode == ClientMode::Bcm && r.kind == RequestKind::Unsubscribe) {
        c.filters.unsubscribe(r.frame);
        return;
    }
    // Also reached by well-formed requests in the wrong mode, such as a subscribe in rawmode.
    reply(c, "< error unknown command >");
}

}  // namespace cli
