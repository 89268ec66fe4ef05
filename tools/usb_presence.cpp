/*
 * Explains a failed open by reading sysfs afresh: it lists the matching adapters in location
 * order, takes the one at the requested index, then tests its device node and its interface
 * driver. The checks run from the broadest cause to the narrowest, and the first that applies
 * becomes the answer. On systems other than Linux the answer is always empty.
 */
#include "usb_presence.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "device_match.h"

#if defined(__linux__)
#include <dirent.h>
#include <unistd.h>

#include <climits>
#endif

namespace cli {

#if defined(__linux__)
namespace {
struct Present {
    ch375::UsbLocation where;
    std::string name;  // sysfs name, "1-1.2"
    unsigned bus = 0;
    unsigned address = 0;
};

// A missing or unreadable file yields an empty string, which hex16 rejects. getline drops the
// newline, so hex16 can insist that the number ends the text.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool hex16(const std::string& text, uint16_t& value) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    value = static_cast<uint16_t>(v);
    return !text.empty() && *end == '\0' && v <= 0xFFFF;
}

// "1-1.2": bus 1, port 1, then port 2 on the hub there.
bool parseName(const std::string& name, ch375::UsbLocation& where) {
    where = ch375::UsbLocation{};
    const size_t dash = name.find('-');
    // Skips interface entries such as "1-1.2:1.0" and names without a dash, such as "usb1", "."
    // and "..".
    if (dash == std::string::npos || name.find(':') != std::string::npos) return false;
    where.bus = static_cast<uint8_t>(std::atoi(name.substr(0, dash).c_str()));
    // For "1-1.2", p=2 reads port 1 up to the dot, p=4 reads port 2 up to the end, and p=6 passes
    // the size of 5 and stops. The depth test keeps writes inside ports.
    for (size_t p = dash + 1; p <= name.size() && where.depth < ch375::MAX_PORT_DEPTH;) {
        size_t dot = name.find('.', p);
        if (dot == std::string::npos) dot = name.size();
        where.ports[where.depth++] = static_cast<uint8_t>(std::atoi(name.substr(p, dot - p).c_str()));
        p = dot + 1;
    }
    return true;
}

std::vector<Present> presentAdapters(const std::string& sysRoot) {
    std::vector<Present> found;
    const std::string base = sysRoot + "/bus/usb/devices";
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) return found;
    const ch375::IdTable ids = ch375::buildIdTable(std::getenv(ch375::EXTRA_IDS_VARIABLE));
    while (dirent* e = readdir(dir)) {
        Present p;
        p.name = e->d_name;
        uint16_t vendor = 0, product = 0;
        const std::string at = base + "/" + p.name;
        if (!parseName(p.name, p.where) || !hex16(firstLine(at + "/idVendor"), vendor) ||
            !hex16(firstLine(at + "/idProduct"), product) || !ch375::matches(ids, vendor, product)) {
            continue;
        }
        p.bus = static_cast<unsigned>(std::atoi(firstLine(at + "/busnum").c_str()));
        p.address = static_cast<unsigned>(std::atoi(firstLine(at + "/devnum").c_str()));
        found.push_back(p);
    }
    closedir(dir);
    // readdir promises no order, so sorting by location is what gives a device index its meaning.
    std::sort(found.begin(), found.end(),
              [](const Present& a, const Present& b) { return ch375::locatedBefore(a.where, b.where); });
    return found;
}

// The driver bound to interface 0: "usbfs" while a program has claimed it.
std::string interfaceDriver(const std::string& sysRoot, const std::string& name) {
    char target[PATH_MAX];
    const std::string link = sysRoot + "/bus/usb/devices/" + name + ":1.0/driver";
    // readlink adds no terminator, so the string is built from the returned length. With no driver
    // bound the link is absent and the result is empty.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    const std::string path(target, static_cast<size_t>(n));
    return path.substr(path.rfind('/') + 1);
}
}  // namespace

std::string openFailureReason(uint32_t device, const std::string& sysRoot, const std::string& devRoot) {
    // Without sysfs nothing can be told, which must stay distinct from an empty adapter list.
    if (access((sysRoot + "/bus/usb/devices").c_str(), F_OK) != 0) return {};
    const std::vector<Present> present = presentAdapters(sysRoot);
    const std::string n = std::to_string(device);
    if (present.empty()) return NO_ADAPTER_PLUGGED_IN;
    if (device >= present.size()) {
        return "no adapter " + n + ": " + std::to_string(present.size()) + " plugged in (numbered from 0)";
    }
    const Present& p = present[device];
    char node[32];
    // Bus 1, address 5 becomes "/bus/usb/001/005"; the zero padding matches the node names.
    std::snprintf(node, sizeof node, "/bus/usb/%03u/%03u", p.bus, p.address);
    const std::string path = devRoot + node;
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        return "adapter " + n + " is plugged in but " + path +
               " is not open to you: install the udev rule 60-dualcan-ch375.rules and join the group plugdev";
    }
    if (interfaceDriver(sysRoot, p.name) == "usbfs") return "adapter " + n + " is held by another process";
    return "adapter " + n + " is plugged in but does not answer";
}
#else
std::string openFailureReason(uint32_t, const std::string&, const std::string&) { return {}; }
#endif

}  // namespace cli
