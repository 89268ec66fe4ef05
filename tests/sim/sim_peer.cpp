// A second process on the simulated bus, driven through stdin and stdout by
// process_test.cpp:
//   sim_peer hold <index>                    open the adapter, say "open" or "busy", hold it until stdin closes
//   sim_peer send <index> <timing> <count>   open it, start channel 0, say "ready"; on "go" send count
//                                            frames (ids 0x300 + i), say "sent"; exit when stdin closes
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim_test_support.h"

using namespace simtest;

namespace {
void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

bool readLine(std::string& line) {
    char buffer[64];
    if (std::fgets(buffer, sizeof(buffer), stdin) == nullptr) return false;
    line = buffer;
    return true;
}

void sendFrames(uint32_t index, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        writeBytes(index, framePacket(0, {{0x300 + i, 1, {static_cast<uint8_t>(i)}}}));
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const uint32_t index = static_cast<uint32_t>(std::atoi(argv[2]));
    if (!openWithUpload(index)) {
        say("busy");
        return 1;
    }
    if (mode == "send" && argc == 5) {
        const uint32_t timing = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
        const uint32_t count = static_cast<uint32_t>(std::atoi(argv[4]));
        writeBytes(index, commandPacket(0, DUALCAN_CMD_SET_MODE, MODE_NORMAL, 0x21));
        writeBytes(index, commandPacket(0, DUALCAN_CMD_SET_TIMING, timing, 0));
        say("ready");
        std::string line;
        if (readLine(line) && line.rfind("go", 0) == 0) {
            sendFrames(index, count);
            say("sent");
        }
    } else {
        say("open");
    }
    std::string line;
    while (readLine(line)) {
    }
    CH375CloseDevice(index);
    return 0;
}
