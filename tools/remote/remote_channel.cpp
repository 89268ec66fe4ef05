/*
 * Talks to a socketcand server as a client, in text elements over TCP. Opening runs a handshake
 * that ends in rawmode; after that frames go out as send elements, and incoming bytes collect in a
 * pending string from which whole elements are cut, so one split over two reads survives. The
 * status query uses a second connection in controlmode with its own pending string, which keeps
 * its answers apart from the stream of frames. A channel must be opened before it is used, since
 * opening also stores the server and bus for that second connection.
 */
#include "remote/remote_channel.h"

#include <cstdio>

#include "platform/platform.h"
#include "formats/socketcand_text.h"

namespace cli {

namespace {
constexpr int ANSWER_MS = 3000;

// Takes exactly one element off the stream, whether or not it is the wanted kind; on failure why
// holds the timeout, the server's error text or the odd answer.
bool expect(net::Socket s, std::string& pending, ReplyKind kind, std::string& why) {
    std::string element;
    if (!readElement(s, pending, element, ANSWER_MS)) {
        why = "the server did not answer";
        return false;
    }
    const Reply r = parseReply(element);
    if (r.kind == kind) return true;
    why = r.kind == ReplyKind::Error ? "the server said: " + r.text : "the server answered '" + element + "'";
    return false;
}

bool connectTo(net::Address server, const std::string& bus, bool raw, net::Socket& s, std::string& pending,
               std::string& why) {
    s = net::connectTcp(server, why);
    if (s == net::NO_SOCKET) return false;
    const std::string open = "< open " + bus + " >";
    const std::string mode = raw ? "< rawmode >" : "< controlmode >";
    // The order is the protocol's: greeting, open, ok, mode, ok. Each step waits for its answer,
    // and the || chain stops at the first failure.
    if (!expect(s, pending, ReplyKind::Hi, why) || !net::sendAll(s, open.data(), open.size()) ||
        !expect(s, pending, ReplyKind::Ok, why) || !net::sendAll(s, mode.data(), mode.size()) ||
        !expect(s, pending, ReplyKind::Ok, why)) {
        if (why.empty()) why = "the connection failed";
        why = bus + " at " + net::formatAddress(server) + ": " + why;
        net::closeSocket(s);
        // The destructor and status() go by this handle, so it must not keep naming a closed
        // socket.
        s = net::NO_SOCKET;
        return false;
    }
    return true;
}

// "< send 123 3 11 22 33 >"; an extended identifier has 8 digits.
void appendSend(std::string& out, const Frame& f) {
    char buf[64];
    // The width sets the identifier's format: 0x12 becomes "012" as a standard identifier and
    // "00000012" as an extended one.
    std::snprintf(buf, sizeof buf, f.extended ? "< send %08X %u" : "< send %03X %u", f.id, payloadBytes(f));
    out += buf;
    for (uint8_t i = 0; i < payloadBytes(f); ++i) {
        std::snprintf(buf, sizeof buf, " %02X", f.data[i]);
        out += buf;
    }
    out += " >";
}
}  // namespace

bool readElement(net::Socket s, std::string& pending, std::string& element, int waitMs) {
    // A deadline rather than a wait per read, so a server that trickles bytes can't stretch the
    // total beyond waitMs.
    const uint64_t end = monotonicUs() + static_cast<uint64_t>(waitMs) * 1000u;
    for (;;) {
        if (cutElement(pending, element) == Cut::Element) return true;
        const uint64_t now = monotonicUs();
        if (now >= end) return false;
        net::Watch w{s, true, false};
        // Rounds up to whole milliseconds: with 300 us left, (300 + 999) / 1000 waits 1 ms, where
        // rounding down would give 0 and spin until the deadline.
        if (!net::waitSockets(&w, 1, static_cast<int>((end - now + 999) / 1000))) return false;
        if (!w.readable && !w.failed) continue;
        char buf[4096];
        const long n = net::receiveSome(s, buf, sizeof buf);
        if (n == net::WOULD_BLOCK) continue;
        if (n <= 0) return false;
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

RemoteChannel::~RemoteChannel() {
    net::closeSocket(socket_);
    net::closeSocket(control_);
}

bool RemoteChannel::open(net::Address server, const std::string& bus, std::string& why) {
    server_ = server;
    bus_ = bus;
    // Bytes that arrived behind the last "ok" stay in pending_, so receive() finds frames that
    // came along with the handshake.
    return connectTo(server, bus, true, socket_, pending_, why);
}

bool RemoteChannel::send(const Frame* frames, uint32_t count) {
    // The whole batch is formatted before anything is sent, so one remote frame refuses it all and
    // nothing goes out.
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        if (frames[i].remote) return false;  // the protocol has no remote frames
        appendSend(text, frames[i]);
    }
    return net::sendAll(socket_, text.data(), text.size());
}

bool RemoteChannel::receive(std::vector<RemoteFrame>& out, uint32_t limit, int waitMs) {
    std::string element;
    uint32_t got = 0;
    int wait = waitMs;
    while (got < limit) {
        // Buffered elements come before the socket: a call that stopped at limit may have left
        // whole frames here, which no socket wait would announce.
        if (cutElement(pending_, element) == Cut::Element) {
            const Reply r = parseReply(element);
            if (r.kind == ReplyKind::Frame) {
                out.push_back({r.frame, r.wallUs});
                ++got;
                wait = 0;  // never wait once a frame came
            }
            continue;
        }
        net::Watch w{socket_, true, false};
        if (!net::waitSockets(&w, 1, wait)) return false;
        if (!w.readable && !w.failed) return true;
        char buf[16384];
        const long n = net::receiveSome(socket_, buf, sizeof buf);
        if (n == net::WOULD_BLOCK) return true;
        // If this call already delivered frames it still returns true; the end is then reported by
        // the next call.
        if (n <= 0) return got != 0;
        pending_.append(buf, static_cast<std::size_t>(n));
        // Once bytes came, the loop only takes what is already there, so a call may return true
        // with no frame if they held none.
        wait = 0;
    }
    return true;
}

bool RemoteChannel::status(std::string& state, uint8_t& rxErrors, uint8_t& txErrors, uint8_t& load) {
    if (control_ == net::NO_SOCKET) {
        if (controlTried_) return false;
        // Set before the attempt, so a server that refuses the second connection costs one
        // handshake and not one for each status call.
        controlTried_ = true;
        std::string why;
        if (!connectTo(server_, bus_, false, control_, controlPending_, why)) return false;
    }
    const std::string ask = "< status >";
    std::string element;
    if (!net::sendAll(control_, ask.data(), ask.size()) || !readElement(control_, controlPending_, element, ANSWER_MS)) {
        return false;
    }
    const Reply r = parseReply(element);
    unsigned rx = 0, tx = 0, l = 0;
    char word[32] = {};
    // All four fields must parse, and the outputs stay untouched otherwise; %31s leaves room for
    // the terminator in word.
    if (r.kind != ReplyKind::Status || std::sscanf(r.text.c_str(), "%31s %u %u %u", word, &rx, &tx, &l) != 4) return false;
    state = word;
    // Clamped before narrowing, because a plain cast would turn 256 into 0.
    rxErrors = static_cast<uint8_t>(rx > 255 ? 255 : rx);
    txErrors = static_cast<uint8_t>(tx > 255 ? 255 : tx);
    load = static_cast<uint8_t>(l > 100 ? 100 : l);
    lastState_ = state;
    lastRx_ = rxErrors;
    lastTx_ = txErrors;
    return true;
}

}  // namespace cli
