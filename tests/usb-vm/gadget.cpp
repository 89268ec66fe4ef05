// The adapter as a USB device, inside the test VM: gadgetfs serves bulk OUT
// 0x02, bulk IN 0x82 and interrupt IN 0x81 at full speed, and the simulated
// adapter's firmware (sim/) answers the downlink packets and fills the IN
// packets. A second simulated adapter on the same simulated bus is the far
// end of the CAN bus: it answers any frame below 0x200 with the same data
// under id + 0x100, every 100 ms for 20 s. Test requests (test_control.h)
// make the gadget stream numbered records, send packet patterns, go quiet,
// or leave the bus.
//
//   usbvm_gadget GADGETFS_DIR READY_FILE REPLUG_FILE
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter_firmware.h"
#include "background_thread.h"
#include "protocol/adapter_board.h"
#include "protocol/byte_order.h"
#include "protocol/record_codec.h"
#include "protocol/wire_format.h"
#include "test_control.h"
#include "uplink_records.h"

using namespace dualcan;
using namespace usbvm;

namespace {
constexpr uint16_t VENDOR = DUALCAN_USB_VENDOR_ID;
constexpr uint16_t PRODUCT = DUALCAN_USB_PRODUCT_ID;
constexpr uint16_t PACKET = 64;
constexpr uint32_t ADAPTER = 0;
constexpr uint32_t FAR_END = 1;
constexpr uint32_t RECORDS_PER_WRITE = 16;  // a stream write: four full packets

std::string dir;
int ep0 = -1;
int epOut = -1;
int epIn = -1;
int epInt = -1;
std::atomic<uint32_t> zeroLengthOut{0};
std::atomic<uint32_t> streamWritten{0};  // by the IN side, for REQUEST_PROGRESS
// REQUEST_STATUS_AT_START: 1, the status is queued as a reply; 2, the host has read it.
std::atomic<int> statusAtStartStage{0};
// The bulk IN endpoint's packet size as described to the host, and as sent.
uint16_t inDescribed = PACKET;
uint16_t inSent = PACKET;

uint64_t nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Requests from the OUT side for the IN side.
struct Requests {
    std::mutex lock;
    bool streamPending = false;
    uint8_t streamTag = 0;
    uint32_t streamCount = 0;
    uint32_t streamRate = 0;
    bool patternPending = false;
    uint8_t patternTag = 0;
    uint32_t pattern = 0;
    bool quietPending = false;
    uint8_t quietTag = 0;
    uint32_t quietMs = 0;
    bool haltIn = false;
    uint32_t zeroLengthMs = 0;
    bool zeroLengthPending = false;
    bool busOffPending = false;
    uint32_t busOffPeriodMs = 0;
    uint32_t busOffForMs = 0;
    std::vector<std::vector<uint8_t>> replies;  // short records, sent before anything else
} requests;

// ---- descriptors, byte by byte ----
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

void endpoint(std::vector<uint8_t>& v, uint8_t address, uint8_t type, uint16_t size, uint8_t interval) {
    v.insert(v.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, type});
    put16(v, size);
    v.push_back(interval);
}

std::vector<uint8_t> configuration(uint16_t bulkSize, uint16_t inSize, uint8_t interval) {
    std::vector<uint8_t> v = {USB_DT_CONFIG_SIZE, USB_DT_CONFIG, 0, 0, 1, 1, 0, USB_CONFIG_ATT_ONE, 50};
    v.insert(v.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 3, 0xFF, 0x01, 0x02, 0});
    endpoint(v, 0x02, USB_ENDPOINT_XFER_BULK, bulkSize, 0);
    endpoint(v, 0x82, USB_ENDPOINT_XFER_BULK, inSize, 0);
    endpoint(v, 0x81, USB_ENDPOINT_XFER_INT, 8, interval);
    v[2] = static_cast<uint8_t>(v.size());
    v[3] = static_cast<uint8_t>(v.size() >> 8);
    return v;
}

std::vector<uint8_t> deviceDescriptor() {
    std::vector<uint8_t> v = {USB_DT_DEVICE_SIZE, USB_DT_DEVICE};
    put16(v, 0x0110);
    v.insert(v.end(), {0xFF, 0, 0, 64});
    put16(v, VENDOR);
    put16(v, PRODUCT);
    put16(v, 0x0304);
    v.insert(v.end(), {1, 2, 0, 1});
    return v;
}

int openEndpoint(const char* name, uint8_t address, uint8_t type, uint16_t fullSize, uint16_t highSize,
                 uint8_t interval) {
    const std::string path = dir + "/" + name;
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) {
        perror(path.c_str());
        return -1;
    }
    std::vector<uint8_t> v = {1, 0, 0, 0};  // tag
    endpoint(v, address, type, fullSize, interval);
    endpoint(v, address, type, highSize, interval);
    if (write(fd, v.data(), v.size()) != static_cast<ssize_t>(v.size())) {
        perror("usbvm_gadget: endpoint configuration");
        close(fd);
        return -1;
    }
    return fd;
}

// ---- IN side ----
uint64_t haltedAtUs = 0;  // the last IN halt, until a write completes after it

bool writeIn(const uint8_t* bytes, size_t length) {
    for (;;) {
        const ssize_t n = write(epIn, bytes, length);
        if (n == static_cast<ssize_t>(length) && haltedAtUs != 0) {
            std::fprintf(stderr, "usbvm_gadget: a %zu-byte IN write completed %llu ms after the halt\n", length,
                         static_cast<unsigned long long>((nowUs() - haltedAtUs) / 1000));
            haltedAtUs = 0;
        }
        if (n == static_cast<ssize_t>(length)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

void record(uint8_t* out, uint8_t channel, uint32_t id, uint8_t tag, uint32_t value, uint32_t time) {
    uint8_t data[8] = {tag};
    storeLe32(data + 1, value);
    encodeRecord(out, channel, id, 8, data, time & 0x1FFFFF);
}

void sendRecord(uint32_t id, uint8_t tag, uint32_t value) {
    uint8_t r[DUALCAN_UPLINK_RECORD_SIZE];
    record(r, 1, id, tag, value, 0);
    writeIn(r, sizeof r);
}

// The firmware's pending records, as one IN write (the controller cuts it
// into packets).
bool pumpFirmware() {
    static uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
    uint32_t length = 0;
    if (!sim::readRecords(ADAPTER, buffer, sizeof buffer, length) || length == 0) return false;
    writeIn(buffer, length);
    return true;
}

void runPattern(uint8_t tag, uint32_t pattern) {
    static const int MIXED[] = {1, 4, 0, 3, 4, 4, 2, 0, 0, 4, 1};  // records per packet; 0: zero-length
    std::vector<int> packets;
    for (int i = 0; i < 40; ++i) {
        if (pattern == PATTERN_SHORT) packets.push_back(1);
        if (pattern == PATTERN_FULL || pattern == PATTERN_FULL_ZLP) packets.push_back(4);
        if (pattern == PATTERN_FULL_ZLP) packets.push_back(0);
    }
    if (pattern == PATTERN_MIXED) {
        for (int i = 0; i < 4; ++i) packets.insert(packets.end(), std::begin(MIXED), std::end(MIXED));
    }
    uint32_t seq = 0;
    for (int records : packets) {
        uint8_t packet[PACKET];
        for (int k = 0; k < records; ++k, ++seq) record(packet + 16 * k, 1, ID_PATTERN, tag, seq, seq);
        writeIn(packet, static_cast<size_t>(records) * DUALCAN_UPLINK_RECORD_SIZE);
    }
    sendRecord(ID_END, tag, seq);
}

struct Stream {
    bool active = false;
    uint8_t tag = 0;
    uint32_t count = 0;
    uint32_t rate = 0;
    uint32_t sent = 0;
    uint64_t startUs = 0;
};

// Writes the records due by now (all of a write's worth when unpaced).
bool stepStream(Stream& s) {
    if (!s.active) return false;
    uint64_t due = s.count;
    if (s.rate != 0) due = (nowUs() - s.startUs) * s.rate / 1000000;
    if (due > s.count) due = s.count;
    if (due <= s.sent) return false;
    uint32_t n = static_cast<uint32_t>(due - s.sent);
    if (n > RECORDS_PER_WRITE) n = RECORDS_PER_WRITE;
    uint8_t buffer[RECORDS_PER_WRITE * DUALCAN_UPLINK_RECORD_SIZE];
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t seq = s.sent + k;
        record(buffer + 16 * k, static_cast<uint8_t>(1 + seq % 2), ID_STREAM, s.tag, seq, seq * 55);
    }
    if (!writeIn(buffer, n * DUALCAN_UPLINK_RECORD_SIZE)) return false;
    s.sent += n;
    streamWritten.store(s.sent);
    if (s.sent == s.count) {
        s.active = false;
        sendRecord(ID_END, s.tag, s.sent);
    }
    return true;
}

// ---- IN side faults: halt, zero-length packets ----
// Reading an IN endpoint's file halts it. The controller halts an IN
// endpoint only with nothing queued (gadgetfs does not say when it refused),
// so the IN side does it between writes. But a write of up to 64 bytes comes
// back at once, held in the emulated controller's one-packet FIFO until the
// host reads it; a longer one comes back only once the host has read it and
// all before it. So a halt follows such a write: five device messages that
// neither the host checks, the library nor the kernel driver act on.
void waitUntilInIsRead() {
    constexpr uint32_t FILLER_MESSAGE = DUALCAN_ID_DEVICE_MESSAGE | 0xFFF;
    constexpr size_t RECORDS = PACKET / DUALCAN_UPLINK_RECORD_SIZE + 1;
    static_assert(RECORDS * DUALCAN_UPLINK_RECORD_SIZE > PACKET, "longer than the FIFO");
    uint8_t filler[RECORDS * DUALCAN_UPLINK_RECORD_SIZE];
    const uint8_t none[8] = {};
    for (size_t i = 0; i < RECORDS; ++i) encodeRecord(filler + i * DUALCAN_UPLINK_RECORD_SIZE, 1, FILLER_MESSAGE, 8, none, 0);
    writeIn(filler, sizeof filler);
}

void haltInEndpoint() {
    waitUntilInIsRead();
    uint8_t byte = 0;
    if (read(epIn, &byte, 1) < 0 && errno != EBADMSG) perror("usbvm_gadget: halt IN");
    haltedAtUs = nowUs();
    std::fprintf(stderr, "usbvm_gadget: bulk IN halted at %llu ms\n", static_cast<unsigned long long>(haltedAtUs / 1000));
}

// The OUT side's own halt: writing an OUT endpoint's file halts it.
void haltOutEndpoint() {
    uint8_t byte = 0;
    if (write(epOut, &byte, 1) < 0 && errno != EBADMSG) perror("usbvm_gadget: halt OUT");
    std::fprintf(stderr, "usbvm_gadget: bulk OUT halted\n");
}

void haltInBetweenWrites();  // the kernel driver's checks, below

// A bus-off report of channel 1 (s0 error passive, s1 bus-off, rec 0, tec 255).
void sendBusOff() {
    uint8_t r[DUALCAN_UPLINK_RECORD_SIZE];
    const uint8_t data[8] = {DUALCAN_MSG_STATUS_S0_ERROR_PASSIVE, DUALCAN_MSG_STATUS_S1_BUS_OFF, 0, 255};
    encodeRecord(r, 1, DUALCAN_MSG_STATUS, DUALCAN_COMMAND_INFO, data, 0);
    writeIn(r, sizeof r);
}

void inLoop() {
    Stream stream;
    uint64_t zeroLengthUntilUs = 0;
    uint64_t busOffUntilUs = 0, busOffPeriodUs = 0, nextBusOffUs = 0;
    for (;;) {
        bool halt = false, zeroLength = false, busOff = false;
        uint32_t zeroLengthMs = 0;
        bool pattern = false, quiet = false;
        uint8_t patternTag = 0, quietTag = 0;
        uint32_t patternNo = 0, quietMs = 0;
        std::vector<std::vector<uint8_t>> replies;
        {
            std::lock_guard<std::mutex> guard(requests.lock);
            if (requests.streamPending) {
                requests.streamPending = false;
                stream = Stream{true, requests.streamTag, requests.streamCount, requests.streamRate, 0, nowUs()};
                streamWritten.store(0);
            }
            std::swap(pattern, requests.patternPending);
            patternTag = requests.patternTag;
            patternNo = requests.pattern;
            std::swap(quiet, requests.quietPending);
            quietTag = requests.quietTag;
            quietMs = requests.quietMs;
            replies.swap(requests.replies);
            std::swap(halt, requests.haltIn);
            std::swap(zeroLength, requests.zeroLengthPending);
            zeroLengthMs = requests.zeroLengthMs;
            std::swap(busOff, requests.busOffPending);
            if (busOff) {
                busOffPeriodUs = uint64_t{requests.busOffPeriodMs} * 1000;
                busOffUntilUs = nowUs() + uint64_t{requests.busOffForMs} * 1000;
                nextBusOffUs = 0;
            }
        }
        if (nowUs() < busOffUntilUs && nowUs() >= nextBusOffUs) {
            sendBusOff();
            nextBusOffUs = nowUs() + busOffPeriodUs;
        }
        if (zeroLength) zeroLengthUntilUs = zeroLengthMs == 0 ? 0 : nowUs() + uint64_t{zeroLengthMs} * 1000;
        for (const auto& r : replies) writeIn(r.data(), r.size());
        if (statusAtStartStage.load() == 1 && !replies.empty()) {
            waitUntilInIsRead();
            statusAtStartStage.store(2);
        }
        if (pattern) runPattern(patternTag, patternNo);
        if (quiet) {
            sendRecord(ID_MARK, quietTag, quietMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
        }
        if (halt) haltInEndpoint();
        haltInBetweenWrites();
        if (nowUs() < zeroLengthUntilUs) {
            static const uint8_t none[1] = {};
            writeIn(none, 0);
            continue;
        }
        const bool streamed = stepStream(stream);
        const bool pumped = pumpFirmware();
        if (!streamed && !pumped && replies.empty()) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// ---- other IN packet sizes, for the gadget's next time on the bus ----
std::string inSizesFile(const char* replugFile) { return std::string(replugFile) + ".in"; }

void writeNextInSizes(const char* replugFile, uint32_t sizes) {
    FILE* f = std::fopen(inSizesFile(replugFile).c_str(), "w");
    if (f == nullptr) return;
    std::fprintf(f, "%u\n", sizes);
    std::fclose(f);
}

// Read once at start and removed: a gadget that starts again for another
// reason comes back with the usual 64 bytes.
void readInSizes(const char* replugFile) {
    const std::string path = inSizesFile(replugFile);
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return;
    unsigned sizes = 0;
    if (std::fscanf(f, "%u", &sizes) == 1 && sizes != 0) {
        inDescribed = static_cast<uint16_t>(sizes & 0xFFFF);
        inSent = static_cast<uint16_t>(sizes >> 16);
    }
    std::fclose(f);
    std::remove(path.c_str());
    std::fprintf(stderr, "usbvm_gadget: bulk IN described as %u bytes, sending %u\n", inDescribed, inSent);
}

void control(const uint8_t* p, ssize_t n, const char* replugFile);

// ---- requests of the kernel driver's checks ----
// The kernel driver never writes test packets, so the guest's checks ask
// through a named pipe: lines "LETTER TAG ARG1 ARG2" become control requests.
// Every downlink packet is logged in hex, one line each, for the checks to
// compare byte by byte. Both only when the gadget is given the paths.
std::atomic<uint32_t> latencyFrames{0};
std::atomic<uint32_t> haltIn{0};          // halts still to make
std::atomic<uint64_t> outPausedUntilUs{0};
bool statusAtStart = false;               // with requests.lock held
uint8_t statusAtStartData[8] = {};
FILE* downlinkLog = nullptr;
bool muteIdentify = false;  // USBVM_MUTE_FILE existed at start: identification requests go unanswered

bool mutedPacket(const uint8_t* p, ssize_t n) {
    return muteIdentify && n == static_cast<ssize_t>(DUALCAN_COMMAND_PACKET_SIZE) && (p[0] & DUALCAN_HEADER_COMMAND) &&
           loadLe32(p + 1 + DUALCAN_WIRE_WORD) == DUALCAN_CMD_IDENTIFY;
}
std::mutex downlinkLock;

void logDownlink(const uint8_t* p, ssize_t n) {
    if (downlinkLog == nullptr) return;
    std::lock_guard<std::mutex> guard(downlinkLock);
    for (ssize_t i = 0; i < n; ++i) std::fprintf(downlinkLog, i == 0 ? "%02x" : " %02x", p[i]);
    std::fputc('\n', downlinkLog);
    std::fflush(downlinkLog);
}

// Called with requests.lock held.
void kernelRequest(uint8_t request, uint8_t tag, uint32_t arg1, uint32_t arg2) {
    std::vector<uint8_t> r(DUALCAN_UPLINK_RECORD_SIZE);
    uint8_t data[8] = {};
    switch (request) {
    case REQUEST_WRAP:
        for (const StampRecord& e : STAMP_TABLE) {
            if (e.kind == 'B') {
                const uint64_t base = WRAP_START_US + e.base;
                storeLe32(data, static_cast<uint32_t>(base / 3600000000u));
                storeLe32(data + 4, static_cast<uint32_t>(base % 3600000000u));
                encodeRecord(r.data(), 1, DUALCAN_MSG_TIME_BASE, DUALCAN_COMMAND_INFO, data, 0);
            } else if (e.kind == 'M') {
                const uint8_t none[8] = {};
                encodeRecord(r.data(), e.channel, ID_FILLER_MESSAGE, 8, none, e.time);
            } else {
                record(r.data(), e.channel, ID_WRAP, tag, e.offset, e.time);
            }
            requests.replies.push_back(r);
        }
        break;
    case REQUEST_STATUS:
        storeLe32(data, arg1);
        storeLe32(data + 4, arg2);
        encodeRecord(r.data(), 1, DUALCAN_MSG_STATUS, DUALCAN_COMMAND_INFO, data, 0);
        requests.replies.push_back(r);
        break;
    case REQUEST_LATENCY:
        latencyFrames.store(arg1);
        break;
    case REQUEST_HALT_IN:
        haltIn.store(arg1 == 0 ? 1 : arg1);
        break;
    case REQUEST_BUS_OFF_LOOP:
        requests.busOffPending = true;
        requests.busOffPeriodMs = arg1;
        requests.busOffForMs = arg2;
        break;
    case REQUEST_STATUS_AT_START:
        statusAtStart = true;
        storeLe32(statusAtStartData, arg1);
        storeLe32(statusAtStartData + 4, arg2);
        break;
    case REQUEST_PAUSE_OUT:
        outPausedUntilUs.store(nowUs() + uint64_t{arg1} * 1000);
        break;
    default:
        break;
    }
}

// REQUEST_STATUS_AT_START: on the channel start command, the status goes
// out, and the OUT side reads nothing more until the host has read it, so
// that it arrives while the host's start is still going on.
void statusOnStart(const uint8_t* p, ssize_t n) {
    if (n != static_cast<ssize_t>(DUALCAN_COMMAND_PACKET_SIZE) || !(p[0] & DUALCAN_HEADER_COMMAND) ||
        loadLe32(p + 1 + DUALCAN_WIRE_WORD) != DUALCAN_CMD_CHANNEL_INIT) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(requests.lock);
        if (!statusAtStart) return;
        statusAtStart = false;
        std::vector<uint8_t> r(DUALCAN_UPLINK_RECORD_SIZE);
        encodeRecord(r.data(), 1, DUALCAN_MSG_STATUS, DUALCAN_COMMAND_INFO, statusAtStartData, 0);
        requests.replies.push_back(r);
        statusAtStartStage.store(1);
    }
    const uint64_t untilUs = nowUs() + 2000000;
    while (statusAtStartStage.load() != 2 && nowUs() < untilUs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the host's completion, after its read
    statusAtStartStage.store(0);
    std::fprintf(stderr, "usbvm_gadget: a status sent at the channel start\n");
}

void requestPipeLoop(std::string path, const char* replugFile) {
    for (;;) {
        FILE* f = std::fopen(path.c_str(), "r");  // a FIFO: waits for a writer
        if (f == nullptr) return;
        char letter = 0;
        unsigned tag = 0, arg1 = 0, arg2 = 0;
        while (std::fscanf(f, " %c %u %u %u", &letter, &tag, &arg1, &arg2) == 4) {
            uint8_t p[CONTROL_SIZE] = {CONTROL_MARK, static_cast<uint8_t>(letter), static_cast<uint8_t>(tag)};
            storeLe32(p + CONTROL_ARG1, arg1);
            storeLe32(p + CONTROL_ARG2, arg2);
            control(p, sizeof p, replugFile);
        }
        std::fclose(f);
    }
}

// A read on an IN endpoint halts it (gadgetfs); no write is pending here.
// The next halt waits until the host has cleared this one and read again.
void haltInBetweenWrites() {
    uint32_t left = haltIn.load();
    while (left != 0 && !haltIn.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) return;
    waitUntilInIsRead();
    uint8_t b;
    if (read(epIn, &b, 1) < 0 && errno != EBADMSG) perror("usbvm_gadget: halt");
    std::fprintf(stderr, "usbvm_gadget: bulk IN halted, %u more to make\n", left - 1);
}

// ---- OUT side ----
void control(const uint8_t* p, ssize_t n, const char* replugFile) {
    if (n < static_cast<ssize_t>(CONTROL_SIZE)) return;
    const uint8_t tag = p[CONTROL_TAG];
    const uint32_t arg1 = loadLe32(p + CONTROL_ARG1);
    const uint32_t arg2 = loadLe32(p + CONTROL_ARG2);
    std::lock_guard<std::mutex> guard(requests.lock);
    switch (p[CONTROL_REQUEST]) {
    case REQUEST_STREAM:
        requests.streamPending = true;
        requests.streamTag = tag;
        requests.streamCount = arg1;
        requests.streamRate = arg2;
        break;
    case REQUEST_PATTERN:
        requests.patternPending = true;
        requests.patternTag = tag;
        requests.pattern = arg1;
        break;
    case REQUEST_QUIET:
        requests.quietPending = true;
        requests.quietTag = tag;
        requests.quietMs = arg1;
        break;
    case REQUEST_LENGTH: {
        std::vector<uint8_t> r(DUALCAN_UPLINK_RECORD_SIZE);
        uint8_t data[8] = {tag, static_cast<uint8_t>(n)};
        storeLe32(data + 2, zeroLengthOut.load());
        encodeRecord(r.data(), 1, ID_LENGTH, 8, data, 0);
        requests.replies.push_back(r);
        break;
    }
    case REQUEST_PROGRESS: {
        std::vector<uint8_t> r(DUALCAN_UPLINK_RECORD_SIZE);
        record(r.data(), 1, ID_PROGRESS, tag, streamWritten.load(), 0);
        requests.replies.push_back(r);
        break;
    }
    case REQUEST_HALT:
        if (arg1 == 0x82) requests.haltIn = true;
        if (arg1 == 0x02) haltOutEndpoint();  // on the OUT side's thread: nothing is queued there now
        break;
    case REQUEST_ZERO_LENGTH:
        requests.zeroLengthPending = true;
        requests.zeroLengthMs = arg1;
        break;
    case REQUEST_WRAP:
    case REQUEST_STATUS:
    case REQUEST_LATENCY:
    case REQUEST_HALT_IN:
    case REQUEST_BUS_OFF_LOOP:
    case REQUEST_STATUS_AT_START:
    case REQUEST_PAUSE_OUT:
        kernelRequest(p[CONTROL_REQUEST], tag, arg1, arg2);
        break;
    case REQUEST_UNPLUG: {
        writeNextInSizes(replugFile, arg2);
        FILE* f = std::fopen(replugFile, "w");
        if (f != nullptr) {
            std::fprintf(f, "%u\n", arg1);
            std::fclose(f);
        }
        std::fprintf(stderr, "usbvm_gadget: leaving the bus for %u ms\n", arg1);
        _exit(0);  // closing the gadget's files unbinds it: the host sees a removal
    }
    default:
        break;
    }
}

void outLoop(const char* replugFile) {
    uint8_t packet[PACKET];
    for (;;) {
        while (nowUs() < outPausedUntilUs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // One packet per read, as the chip's 64-byte endpoint buffer takes them.
        const ssize_t n = read(epOut, packet, sizeof packet);
        if (n < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (n == 0) {
            zeroLengthOut.fetch_add(1);
            continue;
        }
        if (packet[0] & CONTROL_MARK) {
            control(packet, n, replugFile);
        } else {
            logDownlink(packet, n);
            if (!mutedPacket(packet, n)) sim::writePacket(ADAPTER, packet, static_cast<uint32_t>(n));
            statusOnStart(packet, n);
        }
    }
}

// ---- the far end of the CAN bus ----
void farEndCommand(uint32_t code, uint32_t value) {
    uint8_t p[DUALCAN_COMMAND_PACKET_SIZE] = {DUALCAN_HEADER_COMMAND | 1};
    storeLe32(p + 1 + DUALCAN_WIRE_WORD, code);
    p[1 + DUALCAN_WIRE_INFO] = 8;
    storeLe32(p + 1 + DUALCAN_WIRE_DATA, value);
    sim::writePacket(FAR_END, p, sizeof p);
}

// One LATENCY frame every 10 ms while some are asked for.
void farEndLatencyFrame() {
    static uint64_t nextUs = 0;
    if (latencyFrames.load() == 0 || nowUs() < nextUs) return;
    nextUs = nowUs() + 10000;
    latencyFrames.fetch_sub(1);
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    const uint64_t wallUs = static_cast<uint64_t>(t.tv_sec) * 1000000 + static_cast<uint64_t>(t.tv_nsec) / 1000;
    uint8_t p[1 + DUALCAN_WIRE_FRAME_SIZE] = {1 | DUALCAN_HEADER_LAST_OF_BATCH};
    storeLe32(p + 1 + DUALCAN_WIRE_WORD, ID_LATENCY);
    p[1 + DUALCAN_WIRE_INFO] = 8;
    storeLe32(p + 1 + DUALCAN_WIRE_DATA, static_cast<uint32_t>(wallUs));
    storeLe32(p + 1 + DUALCAN_WIRE_DATA + 4, static_cast<uint32_t>(wallUs >> 32));
    sim::writePacket(FAR_END, p, sizeof p);
}

void farEndLoop() {
    farEndCommand(DUALCAN_CMD_CHANNEL_INIT, 0);
    farEndCommand(DUALCAN_CMD_SET_MODE, 0);
    farEndCommand(DUALCAN_CMD_SET_TIMING, 0);  // row 0 of the timing table: 1 Mbit/s
    uint8_t answer[1 + DUALCAN_WIRE_FRAME_SIZE] = {};
    uint64_t untilUs = 0, nextUs = 0;
    uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
    for (;;) {
        uint32_t length = 0;
        sim::readRecords(FAR_END, buffer, sizeof buffer, length);
        for (uint32_t i = 0; i + DUALCAN_UPLINK_RECORD_SIZE <= length; i += DUALCAN_UPLINK_RECORD_SIZE) {
            const uint8_t* r = buffer + i;
            const uint32_t word = loadLe32(r + DUALCAN_UPLINK_WORD);
            if ((word & (DUALCAN_ID_DEVICE_MESSAGE | DUALCAN_ID_EXTENDED)) != 0 || (word & DUALCAN_ID_MASK) >= 0x200) continue;
            answer[0] = 1 | DUALCAN_HEADER_LAST_OF_BATCH;
            storeLe32(answer + 1 + DUALCAN_WIRE_WORD, word + 0x100);
            answer[1 + DUALCAN_WIRE_INFO] = r[DUALCAN_UPLINK_INFO] & (DUALCAN_INFO_LENGTH_MASK | DUALCAN_INFO_REMOTE);
            std::memcpy(answer + 1 + DUALCAN_WIRE_DATA, r + DUALCAN_UPLINK_DATA, 8);
            untilUs = nowUs() + 20000000;
            nextUs = 0;
        }
        farEndLatencyFrame();
        const uint64_t now = nowUs();
        if (now < untilUs && now >= nextUs) {
            sim::writePacket(FAR_END, answer, sizeof answer);
            nextUs = now + 100000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// ---- control endpoint ----
void configure(const char* replugFile) {
    static bool started = false;
    if (epOut < 0) epOut = openEndpoint("ep2out-bulk", 0x02, USB_ENDPOINT_XFER_BULK, 64, 512, 0);
    if (epIn < 0) epIn = openEndpoint("ep2in-bulk", 0x82, USB_ENDPOINT_XFER_BULK, inSent, 512, 0);
    if (epInt < 0) epInt = openEndpoint("ep1in-bulk", 0x81, USB_ENDPOINT_XFER_INT, 8, 8, 1);
    if (started || epOut < 0 || epIn < 0 || epInt < 0) return;
    started = true;
    std::thread(inLoop).detach();
    std::thread(outLoop, replugFile).detach();
    std::fprintf(stderr, "usbvm_gadget: configured\n");
}

int stringDescriptor(unsigned index, uint8_t* d) {
    static const char* const strings[] = {nullptr, "dualcan test VM", "USB-CAN gadget"};
    if (index == 0) {
        const uint8_t languages[] = {4, USB_DT_STRING, 0x09, 0x04};
        std::memcpy(d, languages, sizeof languages);
        return 4;
    }
    if (index > 2) return -1;
    const size_t n = std::strlen(strings[index]);
    d[0] = static_cast<uint8_t>(2 + 2 * n);
    d[1] = USB_DT_STRING;
    for (size_t i = 0; i < n; ++i) {
        d[2 + 2 * i] = static_cast<uint8_t>(strings[index][i]);
        d[3 + 2 * i] = 0;
    }
    return d[0];
}

void setup(const usb_ctrlrequest& c, const char* replugFile) {
    uint8_t buffer[256];
    const unsigned length = c.wLength;
    const bool in = (c.bRequestType & USB_DIR_IN) != 0;
    if (c.bRequestType == USB_DIR_IN && c.bRequest == USB_REQ_GET_DESCRIPTOR && (c.wValue >> 8) == USB_DT_STRING) {
        const int n = stringDescriptor(c.wValue & 0xFF, buffer);
        if (n < 0) {
            if (read(ep0, buffer, 0) < 0) {}  // a read stalls an IN request
            return;
        }
        if (write(ep0, buffer, n < static_cast<int>(length) ? n : length) < 0) perror("usbvm_gadget: string");
        return;
    }
    if (c.bRequestType == 0 && c.bRequest == USB_REQ_SET_CONFIGURATION) {
        if (c.wValue == 1) configure(replugFile);  // endpoints enabled before the status stage
        if (read(ep0, buffer, 0) < 0) perror("usbvm_gadget: SET_CONFIGURATION");
        return;
    }
    if (in) {
        if (read(ep0, buffer, 0) < 0) {}  // stall: no vendor requests
    } else if (read(ep0, buffer, length < sizeof buffer ? length : sizeof buffer) < 0) {
        perror("usbvm_gadget: ep0 data");
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: usbvm_gadget GADGETFS_DIR READY_FILE REPLUG_FILE\n");
        return 2;
    }
    dir = argv[1];
    const char* replugFile = argv[3];
    readInSizes(replugFile);
    if (!sim::openAdapter(ADAPTER) || !sim::openAdapter(FAR_END)) {
        std::fprintf(stderr, "usbvm_gadget: the simulated adapters do not open\n");
        return 1;
    }
    sim::startBackgroundThread();
    sim::setBufferedUpload(ADAPTER, true);
    sim::setBufferedUpload(FAR_END, true);
    std::thread(farEndLoop).detach();
    // Kernel driver checks: USBVM_DOWNLINK_LOG, USBVM_REQUESTS (a FIFO), USBVM_MUTE_FILE.
    if (const char* log = std::getenv("USBVM_DOWNLINK_LOG")) downlinkLog = std::fopen(log, "a");
    if (const char* mute = std::getenv("USBVM_MUTE_FILE")) muteIdentify = access(mute, F_OK) == 0;
    if (const char* pipe = std::getenv("USBVM_REQUESTS")) std::thread(requestPipeLoop, std::string(pipe), replugFile).detach();

    std::vector<uint8_t> all = {0, 0, 0, 0};  // tag
    const std::vector<uint8_t> full = configuration(64, inDescribed, 1), high = configuration(512, 512, 4),
                               dev = deviceDescriptor();
    all.insert(all.end(), full.begin(), full.end());
    all.insert(all.end(), high.begin(), high.end());
    all.insert(all.end(), dev.begin(), dev.end());
    const std::string controller = dir + "/dummy_udc";
    ep0 = open(controller.c_str(), O_RDWR);
    if (ep0 < 0) {
        perror(controller.c_str());
        return 1;
    }
    // This write binds the gadget: the host enumerates it right after.
    if (write(ep0, all.data(), all.size()) != static_cast<ssize_t>(all.size())) {
        perror("usbvm_gadget: descriptors");
        return 1;
    }
    close(open(argv[2], O_CREAT | O_WRONLY, 0644));
    for (;;) {
        usb_gadgetfs_event events[5];
        const ssize_t n = read(ep0, events, sizeof events);
        if (n < 0) {
            if (errno != EINTR && errno != EIDRM) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) {
            if (events[i].type == GADGETFS_SETUP) setup(events[i].u.setup, replugFile);
        }
    }
}
