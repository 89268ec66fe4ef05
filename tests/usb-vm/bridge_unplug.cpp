// Preloaded into a bridge on the simulated adapter: unplugs simulated
// adapter 0 inside that process when the file named by USBVM_UNPLUG_FILE
// appears (the file is removed first), as pulling the cable would.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {
void watch(std::string file) {
    for (;;) {
        usleep(20000);
        if (access(file.c_str(), F_OK) != 0 || unlink(file.c_str()) != 0) continue;
        // The tool loaded the simulator with its symbols visible to all.
        auto remove = reinterpret_cast<void (*)(uint32_t)>(dlsym(RTLD_DEFAULT, "dualcanSimRemove"));
        if (remove != nullptr) remove(0);
    }
}

struct Start {
    Start() {
        const char* file = std::getenv("USBVM_UNPLUG_FILE");
        if (file != nullptr && *file != '\0') std::thread(watch, std::string(file)).detach();
    }
} start;
}  // namespace
