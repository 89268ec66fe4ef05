// dualcan send: frames in the compact form, all checked before any is sent.
#include "adapter/adapter.h"
#include "commands/command.h"
#include "commands/commands.h"
#include "formats/frame_syntax.h"

namespace cli {

namespace {
const char DETAILS[] =
    "Interfaces: can0, can1 for adapter 0, can2, can3 for adapter 1 ...\n"
    "Frames:\n"
    "  123#DEADBEEF       standard identifier (3 hex digits), 0 to 8 data bytes\n"
    "  12345678#00.11.22  extended identifier (8 hex digits); dots may separate bytes\n"
    "  123#R  123#R4      remote frame, with an optional length 0..8";

struct SendOptions {
    CommonOptions common;
    std::string interface;
    std::vector<std::string> frames;
};

int send(const SendOptions& o) {
    CommonSettings common;
    std::string why;
    if (!readCommonOptions(o.common, common, why)) return report("send", why, EXIT_BAD_INPUT);
    std::vector<std::string> pos = o.frames;
    // The interface goes in front, so pos[0] exists even when nothing was given and the frames
    // start at pos[1], keeping their order.
    pos.insert(pos.begin(), o.interface);
    if (o.interface.empty() || o.frames.empty()) return report("send", "needs an interface and at least one frame (see --help)", EXIT_BAD_INPUT);
    Channel channel;
    if (!parseInterfaceName(pos[0], channel, why)) {
        return report("send", "bad interface '" + pos[0] + "': " + why, EXIT_BAD_INPUT);
    }
    // One slot less than pos, because pos[i] is parsed into frames[i - 1]: the first frame,
    // pos[1], lands in frames[0].
    std::vector<Frame> frames(pos.size() - 1);
    for (std::size_t i = 1; i < pos.size(); ++i) {
        if (!parseFrame(pos[i], frames[i - 1], why)) {
            return report("send", "bad frame '" + pos[i] + "': " + why, EXIT_BAD_INPUT);
        }
    }
    // Reached only once every frame has parsed, so a typo in the last one ends the command before
    // an adapter is opened.
    if (!prepareHostLibrary(common, why)) return report("send", why, EXIT_RUN_FAILED);
    Adapters adapters;
    if (!adapters.start(channel, common.timingKey, why)) return report("send", why, EXIT_RUN_FAILED);
    // The whole list goes in one call, in command line order; the check above guarantees at least
    // one frame.
    if (!adapters.transmit(channel, frames.data(), static_cast<uint32_t>(frames.size()))) {
        return report("send", pos[0] + ": the adapter did not take the frames", EXIT_RUN_FAILED);
    }
    return EXIT_OK;
}
}  // namespace

Command addSend(CLI::App& program) {
    auto o = std::make_shared<SendOptions>();
    CLI::App* app = addCommand(program, "send", "send frames: dualcan send can0 123#DEADBEEF", DETAILS);
    addOption(*app, "INTERFACE", o->interface, "the channel to send on", "");
    addOption(*app, "FRAME", o->frames, "frames, sent in this order", "");
    addCommonOptions(*app, o->common);
    addConnectOption(*app, o->common);
    return {app, [o] { return send(*o); }};
}

}  // namespace cli
