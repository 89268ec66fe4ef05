// dualcan bridge: joins adapter channels to SocketCAN interfaces, so that
// every program speaking SocketCAN works with the adapters unchanged.

#include <cstdio>
#include <deque>
#include <memory>

#include "adapter/adapter.h"
#include "arguments/bitrate.h"
#include "bridge/bridge_arguments.h"
#include "bridge/bridge_link.h"
#include "commands/command.h"
#include "commands/commands.h"
#include "platform/platform.h"

namespace cli {

namespace {
const char DETAILS[] =
    "Joins each adapter channel to a SocketCAN interface: frames received on\n"
    "can0 go out on vcan0, and frames other programs send on vcan0 go out on\n"
    "can0. Create the interface first:\n"
    "  ip link add dev vcan0 type vcan && ip link set up vcan0\n"
    "The bridge never reads back what it writes, and other programs on the\n"
    "interface see it. Frames it writes carry the kernel's receive time, not\n"
    "the adapter's; their order is kept exactly. Changes of the adapter's error\n"
    "state go out as error frames (candump -e). Frames from the interface wait\n"
    "in a queue while the bus is busy; those that find it full are dropped and\n"
    "counted. An adapter unplugged or an interface deleted ends the bridge with\n"
    "status 1 (with --reconnect it waits for both and resumes). Statistics go\n"
    "to standard error on SIGUSR1 and at exit; SIGTERM or Ctrl-C stop it.";

// How often a running session looks for a stop, a lost device or a statistics request: every 100
// ms.
constexpr uint64_t SUPERVISE_US = 100000;
// The pause between attempts to reconnect: one second.
constexpr uint64_t RECONNECT_US = 1000000;

void printStatistics(const BridgeSettings& s, const std::deque<PairCounters>& counters) {
    for (std::size_t i = 0; i < s.pairs.size(); ++i) {
        const std::string line =
            formatPairStatistics(interfaceName(s.pairs[i].channel), s.pairs[i].interface, figuresOf(counters[i]));
        std::fprintf(stderr, "dualcan bridge: %s\n", line.c_str());
    }
}

// Sockets, adapters and the threads of every pair, for as long as all of
// them work.
class Session {
public:
    // Keeps references only: settings and counters must outlive the session. Successive sessions
    // get the same counters, so the totals carry on.
    Session(const BridgeSettings& s, std::deque<PairCounters>& counters) : settings_(s), counters_(counters) {}
    ~Session() { stop(); }

    // Opens every socket and starts every channel before the first thread runs, as PairLink
    // expects both to be ready. On false some of them may already be open; stop releases them.
    bool start(std::string& why) {
        // Sized once, before any link exists, because each PairLink keeps a reference to its
        // socket.
        sockets_.resize(settings_.pairs.size());
        for (std::size_t i = 0; i < settings_.pairs.size(); ++i) {
            if (!sockets_[i].open(settings_.pairs[i].interface, why)) return false;
        }
        for (const BridgePair& p : settings_.pairs) {
            if (!adapters_.start(p.channel, settings_.common.timingKey, why)) return false;
        }
        for (std::size_t i = 0; i < settings_.pairs.size(); ++i) {
            links_.push_back(std::make_unique<PairLink>(adapters_, settings_.pairs[i], sockets_[i],
                                                        settings_.queueFrames, counters_[i], end_));
            links_.back()->start();
        }
        return true;
    }

    const SessionEnd& end() const { return end_; }

    // The order matters: the threads use the adapters and sockets, so the links are stopped and
    // destroyed first. A repeated call finds no links left. end_ is not reset, so the reason can
    // still be read afterwards.
    void stop() {
        for (auto& link : links_) link->stop();
        links_.clear();
        adapters_.closeAll();
        for (RawCanSocket& socket : sockets_) socket.close();
    }

private:
    const BridgeSettings& settings_;
    std::deque<PairCounters>& counters_;
    std::deque<RawCanSocket> sockets_;
    Adapters adapters_;
    SessionEnd end_;
    // Declared last and so destroyed first, before the sockets, adapters and end_ that the links
    // refer to.
    std::vector<std::unique_ptr<PairLink>> links_;
};

void announce(const BridgeSettings& s, bool resumed) {
    std::string pairs;
    for (const BridgePair& p : s.pairs) pairs += " " + interfaceName(p.channel) + "=" + p.interface;
    std::fprintf(stderr, "dualcan bridge: %s%s at %s\n", resumed ? "resumed" : "bridging", pairs.c_str(),
                 describeTiming(s.common.timingKey).c_str());
}

// Runs until a stop request or the session ends; prints statistics when asked.
void supervise(const BridgeSettings& s, const Session& session, const std::deque<PairCounters>& counters) {
    while (!stopRequested() && !session.end().ended()) {
        sleepUs(SUPERVISE_US);
        if (takeStatisticsRequest()) printStatistics(s, counters);
    }
}

// Runs one session after another until a stop is requested or, without --reconnect, until one
// fails. Settings that do not pass return 2, a failed start or a lost device 1, a requested stop
// 0.
int bridge(const BridgeGiven& given) {
    BridgeSettings settings;
    std::string why;
    if (!readBridgeSettings(given, settings, why)) return report("bridge", why, EXIT_BAD_INPUT);
    if (!prepareHostLibrary(settings.common, why)) return report("bridge", why, EXIT_RUN_FAILED);
    installStatisticsHandler();
    // Outside the loop, so that the figures add up over all sessions. counters[i] belongs to
    // settings.pairs[i] throughout.
    std::deque<PairCounters> counters(settings.pairs.size());
    bool running = false;  // a session ran: the next one resumes
    std::string waitingFor;
    while (!stopRequested()) {
        Session session(settings, counters);
        if (!session.start(why)) {
            // The session lives until the end of this pass, pause included. Without this call the
            // sockets and adapters it did open would stay held while the bridge waits.
            session.stop();
            if (!settings.reconnect) {
                if (running) printStatistics(settings, counters);
                return report("bridge", why, EXIT_RUN_FAILED);
            }
            // Attempts repeat every second, but a cause is reported only when it differs from the
            // last one, so a long wait gives one line and not one per attempt.
            if (why != waitingFor) report("bridge", why + "; waiting for it", 0);
            waitingFor = why;
            sleepUntil(monotonicUs() + RECONNECT_US);
            continue;
        }
        announce(settings, running);
        running = true;
        // Forgets the old cause, so that the same one is reported again if it returns after this
        // session.
        waitingFor.clear();
        supervise(settings, session, counters);
        session.stop();
        // A stop request takes precedence over a session that failed at the same time: the bridge
        // then ends with status 0.
        if (stopRequested()) break;
        const std::string reason = session.end().reason();
        if (!settings.reconnect) {
            printStatistics(settings, counters);
            return report("bridge", reason, EXIT_RUN_FAILED);
        }
        report("bridge", reason + "; waiting for it", 0);
        // The next attempt stays silent if it fails with this same text.
        waitingFor = reason;
        sleepUntil(monotonicUs() + RECONNECT_US);
    }
    printStatistics(settings, counters);
    return EXIT_OK;
}
}  // namespace

Command addBridge(CLI::App& program) {
    // The parser writes into these fields after this function has returned, so they live on the
    // heap; the copy of the pointer in the lambda keeps them until the command has run.
    auto o = std::make_shared<BridgeGiven>();
    CLI::App* app = addCommand(program, "bridge", "join adapter channels to SocketCAN interfaces (can0=vcan0)", DETAILS);
    addBridgeOptions(*app, *o);
    return {app, [o] { return bridge(*o); }};
}

}  // namespace cli
