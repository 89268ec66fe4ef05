// The host side of the VM test: our libch375.so and libdualcan.so against the
// gadget over the kernel's USB stack. Prints "ok:"/"FAIL:" lines, "figure:"
// lines with what was measured, and last "USBVM: PASS" or "USBVM: FAIL".
//
//   usbvm_host_checks            all cases, in order
//   usbvm_host_checks try-open   exit 0 when adapter 0 is refused (second process)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dualcan.h"
#include "protocol/byte_order.h"
#include "protocol/host_library.h"
#include "protocol/wire_format.h"
#include "test_control.h"

using namespace dualcan;
using namespace usbvm;
using Clock = std::chrono::steady_clock;

namespace {
constexpr uint32_t TYPE = 4;
constexpr uint32_t DEV = 0;
void* const INVALID = HOST_INVALID_HANDLE;
int failures = 0;
uint8_t nextTag = 1;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok:  " : "FAIL:", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Sends a one-byte frame every 20 ms until VCI_Transmit fails (the library
// saw the link go down) or limitS passes; how long it took goes to *tookS.
bool transmitFailsWithin(double limitS, double* tookS) {
    CanFrame f{};
    f.id = 0x7FF;
    f.length = 1;
    const auto start = Clock::now();
    bool failed = false;
    while (!failed && secondsSince(start) < limitS) {
        failed = VCI_Transmit(TYPE, DEV, 0, &f, 1) == 0;
        if (!failed) sleepMs(20);
    }
    *tookS = secondsSince(start);
    return failed;
}

bool request(uint8_t what, uint8_t tag, uint32_t arg1, uint32_t arg2 = 0, uint32_t size = CONTROL_SIZE) {
    uint8_t p[64] = {CONTROL_MARK, what, tag};
    storeLe32(p + CONTROL_ARG1, arg1);
    storeLe32(p + CONTROL_ARG2, arg2);
    uint32_t length = size;
    return CH375WriteData(DEV, p, &length) != 0;
}

struct Record {
    uint32_t id;
    uint8_t channel;
    uint8_t tag;
    uint32_t value;
    const uint8_t* data;
};

Record decode(const uint8_t* r) {
    const bool m1 = r[13] & 0x80, m2 = r[14] & 0x80, m3 = r[15] & 0x80;
    const uint8_t channel = (!m1 && m2 && m3) ? 1 : (m1 && !m2 && m3) ? 2 : 0;
    return Record{loadLe32(r) & DUALCAN_ID_MASK, channel, r[5], loadLe32(r + 6), r + 5};
}

// Buffered reads of at most room bytes until done() says so or the time is up.
// Each read must be whole records; onRead sees every read's length.
bool readUntil(double seconds, uint32_t room, const std::function<bool(const Record&)>& done,
               const std::function<void(uint32_t)>& onRead = nullptr) {
    static uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
    const auto start = Clock::now();
    while (secondsSince(start) < seconds) {
        uint32_t length = room;
        if (!CH375ReadData(DEV, buffer, &length)) return false;
        if (length == 0) {
            sleepMs(1);
            continue;
        }
        if (onRead) onRead(length);
        for (uint32_t i = 0; i + DUALCAN_UPLINK_RECORD_SIZE <= length; i += DUALCAN_UPLINK_RECORD_SIZE) {
            if (done(decode(buffer + i))) return true;
        }
    }
    return false;
}

// Waits until the gadget has sent everything it had queued before now.
bool drain() {
    const uint8_t tag = nextTag++;
    if (!request(REQUEST_QUIET, tag, 0)) return false;
    return readUntil(20, DUALCAN_UPLINK_READ_SIZE, [tag](const Record& r) { return r.id == ID_MARK && r.tag == tag; });
}

long residentKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    }
    if (f != nullptr) std::fclose(f);
    return kb;
}

bool openRaw() {
    if (CH375OpenDevice(DEV) == INVALID) return false;
    return CH375SetBufUpload(DEV, 1) != 0 && drain();
}

// ---- packet boundaries through buffered upload ----
void packetBoundaries() {
    check(openRaw(), "raw open of adapter 0, buffered upload, stale data drained");
    struct Case {
        Pattern pattern;
        const char* name;
        uint32_t records;
    } cases[] = {{PATTERN_SHORT, "16-byte packets", 40},
                 {PATTERN_FULL, "64-byte packets back to back", 160},
                 {PATTERN_FULL_ZLP, "64-byte packets each with a zero-length packet", 160},
                 {PATTERN_MIXED, "mixed 16/48/64-byte and zero-length packets", 4 * 23}};
    for (const Case& c : cases) {
        const uint8_t tag = nextTag++;
        request(REQUEST_PATTERN, tag, c.pattern);
        uint32_t expected = 0, end = ~0u;
        bool inOrder = true, whole = true;
        // 72 bytes of room: a queue that cut packets would hand out 4.5 records.
        const bool ended = readUntil(
            30, 72,
            [&](const Record& r) {
                if (r.tag != tag) return false;
                if (r.id == ID_PATTERN) inOrder = inOrder && r.value == expected++;
                if (r.id == ID_END) end = r.value;
                return r.id == ID_END;
            },
            [&](uint32_t length) { whole = whole && length % 16 == 0 && length <= 64; });
        check(ended && inOrder && whole && end == c.records && expected == c.records,
              std::string(c.name) + ": " + std::to_string(expected) + " of " + std::to_string(c.records) +
                  " records, in order " + (inOrder ? "yes" : "no") + ", reads of whole packets " +
                  (whole ? "yes" : "no"));
    }
    // A 64-byte write is one full packet: the chip takes packets one by one,
    // so it needs no zero-length packet after it.
    const uint8_t t64 = nextTag++, t14 = nextTag++;
    const bool sent = request(REQUEST_LENGTH, t64, 0, 0, 64) && request(REQUEST_LENGTH, t14, 0, 0, 14);
    int got64 = -1, got14 = -1;
    uint32_t zlp64 = 0, zlp14 = 0;
    readUntil(10, DUALCAN_UPLINK_READ_SIZE, [&](const Record& r) {
        if (r.id != ID_LENGTH) return false;
        if (r.tag == t64) got64 = r.data[1], zlp64 = loadLe32(r.data + 2);
        if (r.tag == t14) got14 = r.data[1], zlp14 = loadLe32(r.data + 2);
        return got64 >= 0 && got14 >= 0;
    });
    check(sent && got64 == 64 && got14 == 14 && zlp14 == zlp64,
          "a 64-byte write arrives whole and alone (" + std::to_string(got64) + ", then " + std::to_string(got14) +
              " bytes; zero-length packets seen by the device: " + std::to_string(zlp14) + ")");
    CH375CloseDevice(DEV);
}

// ---- CH375AbortRead releases a blocked unbuffered read ----
void abortRead() {
    check(openRaw(), "raw open for the abort case");
    const uint8_t tag = nextTag++;
    request(REQUEST_QUIET, tag, 3000);
    readUntil(20, DUALCAN_UPLINK_READ_SIZE, [tag](const Record& r) { return r.id == ID_MARK && r.tag == tag; });
    CH375SetBufUpload(DEV, 0);
    std::atomic<int64_t> abortedAt{0};
    std::thread aborter([&] {
        sleepMs(300);
        abortedAt = Clock::now().time_since_epoch().count();
        CH375AbortRead(DEV);
    });
    uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
    uint32_t length = sizeof buffer;
    const auto start = Clock::now();
    const int result = CH375ReadData(DEV, buffer, &length);
    const auto returned = Clock::now();
    aborter.join();
    const double blockedMs = std::chrono::duration<double, std::milli>(returned - start).count();
    const double afterAbortMs =
        std::chrono::duration<double, std::milli>(returned.time_since_epoch() -
                                                  Clock::duration(abortedAt.load())).count();
    check(result == 0 && length == 0 && blockedMs >= 250 && afterAbortMs < 100,
          "unbuffered read blocked " + std::to_string(static_cast<int>(blockedMs)) + " ms, released " +
              std::to_string(afterAbortMs) + " ms after CH375AbortRead, result " + std::to_string(result));
    // Unbuffered reads take one packet each: full packets with no zero-length
    // packet after them arrive at once, and of a packet too long for the room
    // the records that fit are read, the rest kept for the next read.
    const uint8_t p = nextTag++;
    request(REQUEST_PATTERN, p, PATTERN_FULL);
    uint32_t expected = 0, reads = 0, tooShort = 0;
    bool inOrder = true, onePacket = true, ended = false;
    const auto t0 = Clock::now();
    while (!ended && secondsSince(t0) < 30) {
        const uint32_t room = reads++ % 5 == 0 ? 40 : sizeof buffer;
        uint32_t n = room;
        if (!CH375ReadData(DEV, buffer, &n)) break;
        if (n == 32 && room == 40) ++tooShort;
        onePacket = onePacket && n <= 64;
        for (uint32_t i = 0; i + 16 <= n; i += 16) {
            const Record r = decode(buffer + i);
            if (r.tag != p) continue;
            if (r.id == ID_PATTERN) inOrder = inOrder && r.value == expected++;
            ended = ended || r.id == ID_END;
        }
    }
    check(ended && inOrder && onePacket && expected == 160 && tooShort > 0,
          "unbuffered reads: " + std::to_string(expected) + " of 160 records in full packets, in order " +
              (inOrder ? "yes" : "no") + ", one packet per read " + (onePacket ? "yes" : "no") + ", " +
              std::to_string(tooShort) + " reads with room for 2.5 records got 2, the rest came next");
    CH375SetBufUpload(DEV, 1);
    CH375CloseDevice(DEV);
}

// ---- a second process is refused ----
void secondProcess(const char* self) {
    check(CH375OpenDevice(DEV) != INVALID, "first process holds adapter 0");
    const std::string command = std::string(self) + " try-open";
    const int status = std::system(command.c_str());
    check(status == 0, "a second process's CH375OpenDevice(0) is refused while the first holds it");
    CH375CloseDevice(DEV);
    const int again = std::system(command.c_str());
    check(again != 0, "once released, the second process opens it");
}

// ---- VCI library over real USB ----
bool vciOpen() {
    if (VCI_OpenDevice(TYPE, DEV, 0) != 1) return false;
    InitConfig config{};
    config.acceptMask = 0xFFFFFFFF;
    config.timingHigh = 0x00;
    config.timingLow = 0x14;  // 1 Mbit/s
    for (uint32_t ch = 0; ch < 2; ++ch) {
        if (VCI_InitCAN(TYPE, DEV, ch, &config) != 1 || VCI_StartCAN(TYPE, DEV, ch) != 1) return false;
    }
    return true;
}

void boardInfo() {
    const auto start = Clock::now();
    const bool opened = VCI_OpenDevice(TYPE, DEV, 0) == 1;
    const double openS = secondsSince(start);
    BoardInfo info{};
    const bool read = opened && VCI_ReadBoardInfo(TYPE, DEV, &info) == 1;
    const std::string serial(info.serialText, strnlen(info.serialText, sizeof info.serialText));
    check(opened && read && serial.find("SIM0000") != std::string::npos && info.channelCount == 2,
          "VCI open, board info through USB: serial '" + serial + "', " +
              std::to_string(info.channelCount) + " channels, open took " + std::to_string(openS) + " s");
    check(VCI_CloseDevice(TYPE, DEV) == 1, "VCI close");
}

struct StreamCheck {
    uint8_t tag;
    std::atomic<uint32_t> got[2] = {{0}, {0}};
    std::atomic<uint32_t> gaps{0};
    std::atomic<uint32_t> end{~0u};
    std::atomic<bool> stop{false};
    std::atomic<int64_t> firstNs{0}, lastNs{0};
};

void receiver(StreamCheck& s, uint32_t ch) {
    CanFrame frames[256];
    uint32_t expect = ch;  // even sequence numbers on channel 0, odd on 1
    while (!s.stop) {
        const uint32_t n = VCI_Receive(TYPE, DEV, ch, frames, 256, 20);
        for (uint32_t i = 0; i < n; ++i) {
            const CanFrame& f = frames[i];
            if (f.data[0] != s.tag) continue;
            if (f.id == ID_END) s.end = loadLe32(f.data + 1);
            if (f.id != ID_STREAM) continue;
            const int64_t now = Clock::now().time_since_epoch().count();
            if (s.firstNs == 0) s.firstNs = now;
            s.lastNs = now;
            if (loadLe32(f.data + 1) != expect) s.gaps++;
            expect = loadLe32(f.data + 1) + 2;
            s.got[ch]++;
        }
    }
}

void streaming(uint32_t rate, uint32_t seconds) {
    check(vciOpen(), "VCI open, both channels started at 1 Mbit/s");
    StreamCheck s;
    s.tag = nextTag++;
    const uint32_t count = rate * seconds;
    std::thread r0(receiver, std::ref(s), 0), r1(receiver, std::ref(s), 1);
    request(REQUEST_STREAM, s.tag, count, rate);
    const auto start = Clock::now();
    while (secondsSince(start) < seconds * 6 + 30 && s.got[0] + s.got[1] < count) sleepMs(50);
    sleepMs(300);
    s.stop = true;
    r0.join();
    r1.join();
    const uint32_t got = s.got[0] + s.got[1];
    const double span = (s.lastNs - s.firstNs) / 1e9;
    check(got == count && s.gaps == 0,
          "stream through VCI_Receive: " + std::to_string(got) + " of " + std::to_string(count) + " frames, " +
              std::to_string(s.gaps.load()) + " gaps");
    std::printf("figure: streaming asked %u frames/s for %u s; received %u frames in %.2f s = %.0f frames/s "
                "(%u + %u per channel)\n",
                rate, seconds, got, span, span > 0 ? got / span : 0.0, s.got[0].load(), s.got[1].load());
    VCI_CloseDevice(TYPE, DEV);
}

// ---- a stalled reader: the gadget is held back, nothing is lost ----
void stall() {
    check(openRaw(), "raw open for the stall case");
    const uint8_t tag = nextTag++;
    const uint32_t count = 50000;
    const long before = residentKb();
    request(REQUEST_STREAM, tag, count, 0);
    sleepMs(5000);
    const long halfway = residentKb();  // the queue is full long before this
    sleepMs(5000);
    const long stalled = residentKb();
    // How far the gadget got: it is asked now, and answers behind what it had queued.
    const uint8_t progressTag = nextTag++;
    request(REQUEST_PROGRESS, progressTag, 0);
    uint32_t writtenWhileStalled = ~0u;
    uint32_t expect = 0, end = ~0u, firstRead = 0;
    bool inOrder = true;
    const auto start = Clock::now();
    uint64_t bytes = 0;
    readUntil(
        120, DUALCAN_UPLINK_READ_SIZE,
        [&](const Record& r) {
            if (r.id == ID_PROGRESS && r.tag == progressTag) writtenWhileStalled = r.value;
            if (r.tag != tag) return false;
            if (r.id == ID_STREAM) inOrder = inOrder && r.value == expect++;
            if (r.id == ID_END) end = r.value;
            return r.id == ID_END && writtenWhileStalled != ~0u;
        },
        [&](uint32_t length) {
            if (bytes == 0) firstRead = length;
            bytes += length;
        });
    const double drainS = secondsSince(start);
    check(inOrder && expect == count && end == count,
          "after a 10 s stall: " + std::to_string(expect) + " of " + std::to_string(count) +
              " records, in order " + (inOrder ? "yes" : "no"));
    // Held back: the host queue (2048 packets of up to four records) and the
    // transfers in flight hold all the gadget could write.
    const uint32_t held = (2048 + 16) * 4 + 16;
    check(writtenWhileStalled <= held,
          "the gadget was held back: " + std::to_string(writtenWhileStalled) + " of " + std::to_string(count) +
              " records written during the stall (at most " + std::to_string(held) + " fit the host queue)");
    check(stalled - before < 2048 && stalled - halfway < 1024,
          "memory bounded while stalled: " + std::to_string(stalled - before) + " kB more after 10 s, " +
              std::to_string(stalled - halfway) + " kB of it in the last 5 s");
    std::printf("figure: stall: resident %ld kB before, %ld kB after 5 s, %ld kB after 10 s stalled; %u records "
                "written by the gadget during the stall; first read after it %u bytes; %u records drained in "
                "%.2f s = %.0f records/s\n",
                before, halfway, stalled, writtenWhileStalled, firstRead, expect, drainS, expect / drainS);
    CH375CloseDevice(DEV);
}

// ---- VCI_CloseDevice while another thread receives a stream ----
void closeWhileStreaming() {
    check(vciOpen(), "VCI open for close-while-streaming");
    StreamCheck s;
    s.tag = nextTag++;
    std::thread r0(receiver, std::ref(s), 0);
    request(REQUEST_STREAM, s.tag, 100000000, 0);
    sleepMs(1500);
    const bool flowing = s.got[0] > 0;
    const auto start = Clock::now();
    VCI_CloseDevice(TYPE, DEV);
    const double closeS = secondsSince(start);
    sleepMs(200);
    s.stop = true;
    r0.join();
    check(flowing && closeS < 2, "closed while streaming in " + std::to_string(closeS) + " s");
    const bool reopened = vciOpen();
    request(REQUEST_STREAM, s.tag, 0, 0);  // stop the stream
    check(reopened, "the adapter opens again after a close while streaming");
    VCI_CloseDevice(TYPE, DEV);
}

// ---- unplug and re-plug ----
std::atomic<int> removals{0}, arrivals{0};
std::atomic<bool> closeInNotify{false};

void onEvent(uint32_t status) {
    if (status == 0) {
        removals++;
        if (closeInNotify) CH375CloseDevice(DEV);  // from inside the routine
    }
    if (status == 3) arrivals++;
}

bool waitFor(const std::atomic<int>& counter, int target, double seconds) {
    const auto start = Clock::now();
    while (counter < target && secondsSince(start) < seconds) sleepMs(10);
    return counter >= target;
}

void unplugRaw() {
    check(openRaw(), "raw open for unplug");
    CH375SetDeviceNotify(DEV, nullptr, onEvent);
    closeInNotify = true;
    const uint8_t tag = nextTag++;
    request(REQUEST_STREAM, tag, 100000000, 0);
    uint32_t seen = 0;
    readUntil(5, DUALCAN_UPLINK_READ_SIZE, [&](const Record& r) { return r.tag == tag && ++seen > 1000; });
    const int r0 = removals, a0 = arrivals;
    request(REQUEST_UNPLUG, tag, 1500);
    // Reads fail as soon as the device is gone, never block.
    uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
    const auto start = Clock::now();
    bool failed = false;
    while (!failed && secondsSince(start) < 10) {
        uint32_t length = sizeof buffer;
        failed = CH375ReadData(DEV, buffer, &length) == 0;
        if (!failed && length == 0) sleepMs(1);
    }
    const auto t = Clock::now();
    uint32_t length = sizeof buffer;
    const bool readFails = CH375ReadData(DEV, buffer, &length) == 0;
    uint8_t packet[DUALCAN_COMMAND_PACKET_SIZE] = {DUALCAN_HEADER_COMMAND | 1};
    uint32_t wlength = sizeof packet;
    const bool writeFails = CH375WriteData(DEV, packet, &wlength) == 0;
    const double callMs = secondsSince(t) * 1000;
    check(failed && readFails && writeFails && callMs < 50,
          "after unplug, read and write fail at once (" + std::to_string(callMs) + " ms for both)");
    check(waitFor(removals, r0 + 1, 15), "notification 0 on removal (the routine closed the device)");
    check(waitFor(arrivals, a0 + 1, 30), "notification 3 on re-plug");
    closeInNotify = false;
    bool reopened = false;
    for (int i = 0; i < 50 && !reopened; ++i) {
        reopened = openRaw();
        if (!reopened) sleepMs(100);
    }
    check(reopened, "the same index opens again after re-plug");
    CH375CloseDevice(DEV);
}

void unplugVci() {
    CH375SetDeviceNotify(15, nullptr, onEvent);  // an unused index still hears arrivals
    check(vciOpen(), "VCI open for unplug while streaming");
    StreamCheck s;
    s.tag = nextTag++;
    std::thread r0(receiver, std::ref(s), 0);
    request(REQUEST_STREAM, s.tag, 100000000, 0);
    sleepMs(1000);
    const int a0 = arrivals;
    request(REQUEST_UNPLUG, s.tag, 1500);
    double closedS = 0;
    const bool closed = transmitFailsWithin(15, &closedS);
    s.stop = true;
    r0.join();
    check(closed, "after unplug the VCI library reports the device closed (transmit fails) within " +
                      std::to_string(closedS) + " s");
    check(waitFor(arrivals, a0 + 1, 30), "re-plug seen while the VCI library held the stale device");
    bool reopened = false;
    for (int i = 0; i < 30 && !reopened; ++i) {
        reopened = VCI_OpenDevice(TYPE, DEV, 0) == 1;
        if (!reopened) sleepMs(200);
    }
    check(reopened, "VCI_OpenDevice on the same index after re-plug (the stale handle replaced)");
    VCI_CloseDevice(TYPE, DEV);
}

// ---- recovery from what real devices do: halts, zero-length packets,
// other packet sizes, babble ----

// The gadget leaves the bus and comes back with the IN endpoint sizes given
// (0: the usual 64 bytes); open() is retried until it works. The request
// goes through the session open at DEV.
bool replug(uint32_t sizes, const std::function<bool()>& open) {
    CH375SetDeviceNotify(15, nullptr, onEvent);
    const int a0 = arrivals;
    if (!request(REQUEST_UNPLUG, nextTag++, 1000, sizes)) return false;
    if (!waitFor(arrivals, a0 + 1, 30)) return false;
    for (int i = 0; i < 50; ++i) {
        if (open()) return true;
        sleepMs(200);
    }
    return false;
}

// CH375AbortRead while zero-length packets keep completing the unbuffered
// read's transfers: every abort ends the read, also one that lands between
// a zero-length packet and the next transfer.
void abortAmidZeroLengthPackets(int tries) {
    check(openRaw(), "raw open for aborts amid zero-length packets");
    CH375SetBufUpload(DEV, 0);
    request(REQUEST_ZERO_LENGTH, nextTag++, 600000);
    int ended = 0, failed = 0;
    double worstMs = 0;
    // Try -1 only takes what the firmware sent before the zero-length packets began.
    for (int i = -1; i < tries; ++i) {
        std::atomic<bool> started{false}, returned{false};
        std::thread reader([&] {
            uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
            uint32_t length = sizeof buffer;
            started = true;
            if (CH375ReadData(DEV, buffer, &length) == 0 && length == 0 && i >= 0) ++failed;
            returned = true;
        });
        // An abort before the read begins ends nothing, so the wait counts
        // from the thread's start: on a busy machine that alone can take
        // longer than the sleep.
        while (!started) sleepMs(1);
        sleepMs(10 + (i + 10) % 10);  // the read is inside, its transfers coming back empty
        const auto abortedAt = Clock::now();
        CH375AbortRead(DEV);
        while (!returned && secondsSince(abortedAt) < 0.5) sleepMs(1);
        const double ms = secondsSince(abortedAt) * 1000;
        if (returned && i >= 0) {
            ++ended;
            if (ms > worstMs) worstMs = ms;
        }
        while (!returned) {  // a lost abort: release the read for the next try
            CH375AbortRead(DEV);
            sleepMs(20);
        }
        reader.join();
    }
    request(REQUEST_ZERO_LENGTH, nextTag++, 0);
    check(ended == tries && failed == tries,
          "CH375AbortRead amid zero-length packets ended the read " + std::to_string(ended) + " of " +
              std::to_string(tries) + " times within 500 ms (slowest " + std::to_string(worstMs) + " ms), " +
              std::to_string(failed) + " reads returned failure");
    CH375SetBufUpload(DEV, 1);
    check(drain(), "buffered upload after the zero-length packets");
    CH375CloseDevice(DEV);
}

// Raw reads, each whole record handed to onRecord, until a read fails or
// limitS passes; whether one failed.
bool readRawUntilFailure(double limitS, const std::function<void(const uint8_t*)>& onRecord) {
    static uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
    const auto start = Clock::now();
    bool failed = false;
    while (!failed && secondsSince(start) < limitS) {
        uint32_t length = sizeof buffer;
        failed = CH375ReadData(DEV, buffer, &length) == 0;
        for (uint32_t i = 0; i + DUALCAN_UPLINK_RECORD_SIZE <= length; i += DUALCAN_UPLINK_RECORD_SIZE) onRecord(buffer + i);
        if (!failed && length == 0) sleepMs(1);
    }
    return failed;
}

// The device halts bulk IN: what it sent before is still read, then reads
// fail; the next open clears the halt.
void haltInRaw() {
    check(openRaw(), "raw open for a halted IN endpoint");
    const uint8_t tag = nextTag++;
    request(REQUEST_PATTERN, tag, PATTERN_FULL);
    const bool asked = request(REQUEST_HALT, tag, 0x82);
    using std::chrono::milliseconds;
    const long long askedMs =
        asked ? std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count() : -1;
    sleepMs(1000);  // the pattern is in the host's queue, the halt seen
    uint32_t expected = 0;
    bool inOrder = true, ended = false;
    const bool failed = readRawUntilFailure(10, [&](const uint8_t* record) {
        const Record r = decode(record);
        if (r.tag != tag) return;
        if (r.id == ID_PATTERN) inOrder = inOrder && r.value == expected++;
        ended = ended || r.id == ID_END;
    });
    check(failed && ended && inOrder && expected == 160,
          "IN halted: " + std::to_string(expected) + " of 160 records sent before the halt read, then reads " +
              (failed ? "fail" : "do not fail") + " (asked at " + std::to_string(askedMs) + " ms)");
    if (!failed) {
        // Whether the endpoint is halted now: an unbuffered read on a halted
        // endpoint fails at once, on a working one it waits for data.
        CH375SetBufUpload(DEV, 0);
        std::atomic<int> result{-1};
        Record first{};
        std::thread probe([&] {
            uint8_t buffer[DUALCAN_UPLINK_READ_SIZE];
            uint32_t length = sizeof buffer;
            const bool read = CH375ReadData(DEV, buffer, &length) != 0;
            if (read && length >= DUALCAN_UPLINK_RECORD_SIZE) first = decode(buffer);
            result = read ? 1 : 0;
        });
        const auto probed = Clock::now();
        while (result < 0 && secondsSince(probed) < 1) sleepMs(1);
        std::printf("figure: after the halt, an unbuffered read %s (record id %x tag %u value %u)\n",
                    result < 0 ? "waits for data (the endpoint is not halted)"
                               : result == 1 ? "returned data" : "failed at once (the endpoint is halted)",
                    first.id, first.tag, first.value);
        while (result < 0) {
            CH375AbortRead(DEV);
            sleepMs(20);
        }
        probe.join();
    }
    CH375CloseDevice(DEV);
    check(openRaw(), "the next raw open clears the halt and reads again");
    CH375CloseDevice(DEV);
}

// Babble: the descriptors say 32-byte IN packets, the device sends 64. The
// read reports an error; it never returns success with nothing.
void babbleRaw() {
    const bool back = openRaw() && replug(inSizes(32, 64), [] { return openRaw(); });
    check(back, "the gadget back with 32-byte IN packets described, 64 sent, a 16-byte record read");
    const uint8_t tag = nextTag++;
    request(REQUEST_STREAM, tag, 2000, 0);
    uint32_t records = 0;
    const auto start = Clock::now();
    const bool failed = readRawUntilFailure(10, [&](const uint8_t* record) { records += decode(record).tag == tag; });
    check(back && failed, "babble is a read error: " + std::string(failed ? "read failed" : "no read failed") +
                              " after " + std::to_string(secondsSince(start)) + " s, " + std::to_string(records) +
                              " of 2000 records arrived");
    // The session is over; a new one (no upload: the gadget's stream would
    // babble again) carries the request.
    CH375CloseDevice(DEV);
    check(CH375OpenDevice(DEV) != INVALID && replug(0, [] { return openRaw(); }),
          "the gadget back with 64-byte IN packets");
    CH375CloseDevice(DEV);
}

// count frames streamed through VCI_Receive on both channels, unpaced.
uint32_t vciStream(uint32_t count, uint32_t& gaps) {
    StreamCheck s;
    s.tag = nextTag++;
    std::thread r0(receiver, std::ref(s), 0), r1(receiver, std::ref(s), 1);
    request(REQUEST_STREAM, s.tag, count, 0);
    const auto start = Clock::now();
    while (secondsSince(start) < 60 && (s.got[0] + s.got[1] < count || s.end == ~0u)) sleepMs(50);
    sleepMs(200);
    s.stop = true;
    r0.join();
    r1.join();
    gaps = s.gaps;
    return s.got[0] + s.got[1];
}

// The device halts an endpoint while the VCI library has it open: the link
// fails, and the next VCI_OpenDevice works and receives.
void haltVci(uint8_t endpoint, const char* name) {
    check(vciOpen(), std::string("VCI open for a halted ") + name + " endpoint");
    request(REQUEST_HALT, nextTag++, endpoint);
    double downS = 0;
    const bool down = transmitFailsWithin(10, &downS);
    const bool reopened = vciOpen();
    uint32_t gaps = 0;
    const uint32_t got = reopened ? vciStream(2000, gaps) : 0;
    check(down && reopened && got == 2000 && gaps == 0,
          std::string(name) + " halted: the link failed after " + std::to_string(downS) + " s, re-open " +
              (reopened ? "works" : "fails") + ", then " + std::to_string(got) + " of 2000 frames received, " +
              std::to_string(gaps) + " gaps");
    VCI_CloseDevice(TYPE, DEV);
}

// An 8-byte IN endpoint, legal for full-speed bulk: records span packets.
void eightByteVci(uint32_t count) {
    check(vciOpen() && replug(inSizes(8, 8), [] { return vciOpen(); }), "VCI open with an 8-byte IN endpoint");
    uint32_t gaps = 0;
    const auto start = Clock::now();
    const uint32_t got = vciStream(count, gaps);
    check(got == count && gaps == 0, "8-byte IN packets: " + std::to_string(got) + " of " + std::to_string(count) +
                                         " frames through VCI_Receive in " + std::to_string(secondsSince(start)) +
                                         " s, " + std::to_string(gaps) + " gaps");
    check(replug(0, [] { return vciOpen(); }), "VCI open with the usual 64-byte IN endpoint again");
    VCI_CloseDevice(TYPE, DEV);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "try-open") == 0) {
        const bool refused = CH375OpenDevice(DEV) == INVALID;
        return refused ? 0 : 1;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const uint32_t rate = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 18018;
    const auto start = Clock::now();
    // The host library alone first: once the VCI library has opened an
    // index, its worker reads that index for the rest of the process.
    // USBVM_CASES (a kernel parameter reaches /init's environment) picks
    // cases by name, in this order; all when unset.
    const struct {
        const char* name;
        std::function<void()> run;
    } cases[] = {{"boundaries", packetBoundaries},
                 {"abort", abortRead},
                 {"abort-zlp", [] { abortAmidZeroLengthPackets(100); }},
                 {"second-process", [&] { secondProcess(argv[0]); }},
                 {"stall", stall},
                 {"unplug-raw", unplugRaw},
                 {"halt-in-raw", haltInRaw},
                 {"babble", babbleRaw},
                 {"board-info", boardInfo},
                 {"streaming", [rate] { streaming(rate, 10); }},
                 {"close-streaming", closeWhileStreaming},
                 {"unplug-vci", unplugVci},
                 {"halt-in", [] { haltVci(0x82, "IN"); }},
                 {"halt-out", [] { haltVci(0x02, "OUT"); }},
                 {"eight-byte", [] { eightByteVci(20000); }}};
    const char* only = std::getenv("USBVM_CASES");
    for (const auto& c : cases) {
        const bool picked = only == nullptr || ("," + std::string(only) + ",").find("," + std::string(c.name) + ",") !=
                                                   std::string::npos;
        if (picked) c.run();
    }
    std::printf("figure: host checks took %.1f s\n", secondsSince(start));
    std::printf("USBVM: %s (%d failed)\n", failures == 0 ? "PASS" : "FAIL", failures);
    return failures == 0 ? 0 : 1;
}
