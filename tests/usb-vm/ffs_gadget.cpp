// A second adapter as a USB device, inside the test VM: FunctionFS (gadgetfs
// binds one controller only, and usbvm_gadget has it) serves one vendor
// interface with bulk OUT, bulk IN and interrupt IN, at the addresses the
// composite framework picks; the simulated adapter's firmware answers the
// downlink packets and fills the IN packets. Its simulated bus is the one
// DUALCAN_SIM_BUS names, apart from the first adapter's. The configfs side
// (vendor and product, binding to a controller) is kernel_two_adapters.sh's.
//
//   usbvm_ffs_gadget FUNCTIONFS_DIR READY_FILE
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "adapter_firmware.h"
#include "protocol/byte_order.h"
#include "protocol/wire_format.h"

using namespace dualcan;

namespace {
constexpr uint32_t ADAPTER = 0;
int ep0 = -1;
int epOut = -1;
int epIn = -1;

void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void endpoint(std::vector<uint8_t>& v, uint8_t address, uint8_t type, uint16_t size, uint8_t interval) {
    v.insert(v.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, type});
    put16(v, size);
    v.push_back(interval);
}

// One speed's interface and endpoints: ff/01/02, bulk OUT, bulk IN, interrupt IN.
void speed(std::vector<uint8_t>& v, uint16_t bulkSize, uint8_t interval) {
    v.insert(v.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 3, 0xFF, 0x01, 0x02, 1});
    endpoint(v, 0x02, USB_ENDPOINT_XFER_BULK, bulkSize, 0);
    endpoint(v, 0x82, USB_ENDPOINT_XFER_BULK, bulkSize, 0);
    endpoint(v, 0x81, USB_ENDPOINT_XFER_INT, 8, interval);
}

std::vector<uint8_t> descriptors() {
    std::vector<uint8_t> v;
    put32(v, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    put32(v, 0);  // length, below
    put32(v, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    put32(v, 4);  // descriptors at full speed
    put32(v, 4);  // at high speed
    speed(v, 64, 1);
    speed(v, 512, 4);
    const uint32_t n = static_cast<uint32_t>(v.size());
    for (int i = 0; i < 4; ++i) v[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    return v;
}

std::vector<uint8_t> strings() {
    static const char interfaceName[] = "dualcan test VM, second adapter";
    std::vector<uint8_t> v;
    put32(v, FUNCTIONFS_STRINGS_MAGIC);
    put32(v, static_cast<uint32_t>(16 + 2 + sizeof interfaceName));
    put32(v, 1);  // strings
    put32(v, 1);  // languages
    put16(v, 0x0409);
    v.insert(v.end(), interfaceName, interfaceName + sizeof interfaceName);
    return v;
}

int openEndpoint(const std::string& dir, const char* name) {
    const std::string path = dir + "/" + name;
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) perror(path.c_str());
    return fd;
}

// The firmware's pending records, as one IN write (the controller cuts it
// into packets); reads and writes fail while the host has no configuration.
void inLoop() {
    static uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
    for (;;) {
        uint32_t length = 0;
        if (!sim::readRecords(ADAPTER, buffer, sizeof buffer, length) || length == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        for (;;) {
            const ssize_t n = write(epIn, buffer, length);
            if (n == static_cast<ssize_t>(length)) break;
            if (n < 0 && errno == EINTR) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // not configured: the records go
            break;
        }
    }
}

void outLoop() {
    uint8_t packet[64];
    for (;;) {
        const ssize_t n = read(epOut, packet, sizeof packet);  // one packet per read, as the chip takes them
        if (n < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (n > 0) sim::writePacket(ADAPTER, packet, static_cast<uint32_t>(n));
    }
}

void setup(const usb_ctrlrequest& c) {
    uint8_t buffer[256];
    if (c.bRequestType & USB_DIR_IN) {
        if (read(ep0, buffer, 0) < 0) {}  // a read stalls an IN request: no vendor requests
        return;
    }
    const size_t length = c.wLength < sizeof buffer ? c.wLength : sizeof buffer;
    if (read(ep0, buffer, length) < 0) perror("usbvm_ffs_gadget: ep0 data");
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: usbvm_ffs_gadget FUNCTIONFS_DIR READY_FILE\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (!sim::openAdapter(ADAPTER)) {
        std::fprintf(stderr, "usbvm_ffs_gadget: the simulated adapter does not open\n");
        return 1;
    }
    sim::setBufferedUpload(ADAPTER, true);
    ep0 = openEndpoint(dir, "ep0");
    if (ep0 < 0) return 1;
    const std::vector<uint8_t> d = descriptors(), s = strings();
    if (write(ep0, d.data(), d.size()) != static_cast<ssize_t>(d.size()) ||
        write(ep0, s.data(), s.size()) != static_cast<ssize_t>(s.size())) {
        perror("usbvm_ffs_gadget: descriptors");
        return 1;
    }
    // The endpoint files are ep1, ep2, ep3 in the descriptors' order.
    epOut = openEndpoint(dir, "ep1");
    epIn = openEndpoint(dir, "ep2");
    if (epOut < 0 || epIn < 0) return 1;
    std::thread(inLoop).detach();
    std::thread(outLoop).detach();
    close(open(argv[2], O_CREAT | O_WRONLY, 0644));
    std::fprintf(stderr, "usbvm_ffs_gadget: serving\n");
    for (;;) {
        usb_functionfs_event events[4];
        const ssize_t n = read(ep0, events, sizeof events);
        if (n < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) {
            if (events[i].type == FUNCTIONFS_SETUP) setup(events[i].u.setup);
        }
    }
}
