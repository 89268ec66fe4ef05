// dualcan serve: the adapters' channels for many programs and other
// machines, over the socketcand protocol.
#include "commands/command.h"
#include "commands/commands.h"
#include "platform/net_socket.h"
#include "serve/server.h"
#include "serve/serve_settings.h"

namespace cli {

namespace {
const char DETAILS[] =
    "Serves the channels over the socketcand protocol (TCP, port 29536), which\n"
    "python-can's socketcand interface and other tools speak, and which\n"
    "dualcan dump|send|gen|replay|load --connect HOST reach. Every client of a\n"
    "channel sees every frame of its bus; frames one sends reach the others as\n"
    "on a real bus (and itself with loopback: < can0 C 0 1 0 > before open).\n"
    "It listens on 127.0.0.1 unless --listen names another address; then only\n"
    "peers in an --allow network (and this machine) may connect. The protocol\n"
    "has no authentication: across networks use an SSH tunnel or a VPN.\n"
    "  dualcan serve can0 can1\n"
    "  dualcan serve --listen 0.0.0.0 --allow 192.168.1.0/24 --read-only can0\n"
    "A client that reads too slowly loses frames (counted, and told to it as a\n"
    "controller overflow error frame) rather than slowing the others. An\n"
    "unplugged adapter is reported as bus-off and picked up again on re-plug.\n"
    "SIGTERM or Ctrl-C close every client and stop.";

int serve(const ServeGiven& given) {
    ServeSettings settings;
    std::string why;
    if (!readServeSettings(given, settings, why)) return report("serve", why, EXIT_BAD_INPUT);
    if (!net::startUp(why)) return report("serve", why, EXIT_RUN_FAILED);
    if (!prepareHostLibrary(settings.common, why)) return report("serve", why, EXIT_RUN_FAILED);
    Server server(settings);
    if (!server.start(why)) return report("serve", why, EXIT_RUN_FAILED);
    server.run();
    return EXIT_OK;
}
}  // namespace

Command addServe(CLI::App& program) {
    auto o = std::make_shared<ServeGiven>();
    CLI::App* app = addCommand(program, "serve", "serve channels over the socketcand protocol (TCP)", DETAILS);
    addOption(*app, "INTERFACE", o->interfaces, "the channels to serve: can0 can1", "");
    addOption(*app, "--listen", o->listen, "address and port to listen on (default 127.0.0.1:29536)", "ADDR[:PORT]");
    addRepeatableOption(*app, "--allow", o->allow, "a network whose peers may connect (repeatable): 192.168.1.0/24", "CIDR");
    addFlag(*app, "--read-only", o->readOnly, "refuse every send");
    addFlag(*app, "--beacon", o->beacon, "broadcast the discovery beacon (UDP port 42000) every 2 s");
    addOption(*app, "--beacon-port", o->beaconPort, "UDP port of the beacon (default 42000)", "PORT");
    addOption(*app, "--max-clients", o->maxClients, "clients at once (default 16)", "N");
    addOption(*app, "--queue", o->queueBytes, "bytes queued for a slow client before its frames drop (default 1048576)",
              "BYTES");
    addCommonOptions(*app, o->common);
    return {app, [o] { return serve(*o); }};
}

}  // namespace cli
