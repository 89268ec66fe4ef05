// The capture formats: the 16-byte SocketCAN frame, the pcapng blocks dump -w
// writes, and the pcapng and pcap files replay reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands/replay_plan.h"
#include "formats/capture_frame.h"
#include "formats/capture_reader.h"
#include "formats/error_frame.h"
#include "formats/frame_syntax.h"
#include "formats/pcapng_writer.h"

using namespace cli;

namespace {
// Uses EXPECT because ASSERT cannot return from a function with a result. A mistyped frame text is
// reported as a failure, and the test goes on with whatever f holds.
Frame frameOf(const char* compact) {
    Frame f;
    std::string why;
    EXPECT_TRUE(parseFrame(compact, f, why)) << compact << ": " << why;
    return f;
}

// Takes ints so that numbers and characters mix freely in one list. Each is cut to its low 8 bits,
// so 0x1FF would silently become 0xFF.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}

// Borrows the vector's memory: the view holds as long as the vector lives and is not resized.
std::string_view view(const std::vector<uint8_t>& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// The bytes as a file, for the readers, which read files a chunk at a time.
struct TempFile {
    // The rewind puts the reader at the first byte, and the C library also requires a reposition
    // between writing a stream and reading it. When no file can be created, file stays null and
    // the caller has to check it.
    explicit TempFile(const std::vector<uint8_t>& bytes) : file(std::tmpfile()) {
        if (file == nullptr) return;
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
    }
    // Closing a tmpfile stream also deletes the file, so nothing is left on disk.
    ~TempFile() {
        if (file != nullptr) std::fclose(file);
    }
    std::FILE* file;
};

// Every packet of a capture, and whether it ends inside one; false with why
// for a file the reader cannot read.
struct Capture {
    // In file order, with error frames and unreadable packets kept among them under their own
    // kind.
    std::vector<CaptureRecord> packets;
    bool cutShort = false;
};

// Reads until next returns false, which happens both at the end and on an error; why tells the two
// apart, empty meaning the end. A file cut short still counts as read, with cutShort set. Packets
// read before an error stay in out.
bool readCapture(const std::vector<uint8_t>& bytes, Capture& out, std::string& why) {
    TempFile temp(bytes);
    if (temp.file == nullptr) {
        why = "no temporary file";
        return false;
    }
    ByteInput input(temp.file);
    CaptureReader reader(input);
    CaptureRecord r;
    while (reader.next(r, why)) out.packets.push_back(r);
    // Asked after the loop, once the reader has got as far as it can.
    out.cutShort = reader.cutShort();
    return why.empty();
}

// One line per packet for comparing whole captures: kind, microseconds, interface, frame. An
// ordinary record has no kind word, as in "1000000 can0 123#01". FD and other packets show no
// frame, as in "other 1 if0", because they have no classic frame to print.
std::string describe(const CaptureRecord& r) {
    const char* kind = r.kind == LogLine::Record ? "" : r.kind == LogLine::ErrorFrame ? "error " : r.kind == LogLine::FdFrame ? "fd " : "other ";
    return std::string(kind) + std::to_string(r.record.timeUs) + " " + r.record.interfaceName +
           (r.kind == LogLine::Record || r.kind == LogLine::ErrorFrame ? " " + formatCompact(r.record.frame) : "");
}
}  // namespace

// Bytes 0 to 3 hold the identifier and flags, high byte first, byte 4 the data length, and the
// data starts at byte 8. Extended 12345678 becomes 0x92345678, with 0x80000000 added as the flag.
// Each row is encoded, compared byte for byte, then decoded and compared with the frame it came
// from.
TEST(CaptureFrame, EncodesTheSocketCanLayout) {
    Frame error;
    error.id = ERROR_FRAME_FLAG | ERROR_CLASS_BUS_ERROR | ERROR_CLASS_COUNTERS;
    // Set on the frame but not expected in its bytes: the first byte is 0x20, not 0xA0. Decoding
    // has to give back a frame equal to this one all the same.
    error.extended = true;
    error.length = 8;
    error.data[6] = 0x01;
    error.data[7] = 0x80;
    Frame longCode = frameOf("123#0011223344556677");
    // Byte 4 then says 8 and byte 7 keeps the code 0x0C, from which decoding restores the 12.
    longCode.length = 12;  // a data length code above 8 carries 8 bytes
    const struct {
        const char* name;
        Frame frame;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"standard, 4 bytes", frameOf("123#DEADBEEF"),
         bytes({0x00, 0x00, 0x01, 0x23, 0x04, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0})},
        {"standard, no data", frameOf("000#"), bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"extended, 8 bytes", frameOf("1FFFFFFF#0102030405060708"),
         bytes({0x9F, 0xFF, 0xFF, 0xFF, 0x08, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"extended, 3 bytes", frameOf("12345678#001122"),
         bytes({0x92, 0x34, 0x56, 0x78, 0x03, 0, 0, 0, 0x00, 0x11, 0x22, 0, 0, 0, 0, 0})},
        {"remote, length 8", frameOf("7FF#R8"), bytes({0x40, 0x00, 0x07, 0xFF, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"extended remote", frameOf("00000100#R"), bytes({0xC0, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"data length code 12", longCode,
         bytes({0x00, 0x00, 0x01, 0x23, 0x08, 0, 0, 0x0C, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77})},
        {"error frame: error flag and classes, no extended flag", error,
         bytes({0x20, 0x00, 0x02, 0x80, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x80})},
    };
    for (const auto& c : cases) {
        uint8_t out[CAPTURE_FRAME_SIZE];
        encodeCaptureFrame(c.frame, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + CAPTURE_FRAME_SIZE), c.expected) << c.name;
        Frame back;
        const LogLine kind = decodeCaptureFrame(out, CAPTURE_FRAME_SIZE, back);
        EXPECT_EQ(kind, isErrorFrame(c.frame) ? LogLine::ErrorFrame : LogLine::Record) << c.name;
        EXPECT_EQ(back, c.frame) << c.name << ": " << formatCompact(back);
    }
}

// These rows are decoded without being encoded first, since the writer does not produce them. A
// packet may stop right after its data: 10 bytes suffice for length 2, while 9 bytes with length 4
// are Other. The stray bits of 0x1923 are masked to the 11-bit 0x123. A length of 0x0C counts as
// CAN FD even without the flag in byte 5, as classic frames carry at most 8 bytes.
TEST(CaptureFrame, DecodesWhatOtherWritersSend) {
    const struct {
        const char* name;
        std::vector<uint8_t> packet;
        LogLine kind;
        const char* frame;  // compact form, for Record
    } cases[] = {
        {"data beyond the length left out", bytes({0x00, 0x00, 0x01, 0x23, 0x02, 0, 0, 0, 0xAB, 0xCD}), LogLine::Record, "123#ABCD"},
        {"standard identifier with stray high bits", bytes({0x00, 0x00, 0x19, 0x23, 0x01, 0, 0, 0, 0x55, 0, 0, 0, 0, 0, 0, 0}),
         LogLine::Record, "123#55"},
        {"data cut off within the length", bytes({0x00, 0x00, 0x01, 0x23, 0x04, 0, 0, 0, 0xAB}), LogLine::Other, nullptr},
        {"shorter than its header", bytes({0x00, 0x00, 0x01, 0x23, 0x00}), LogLine::Other, nullptr},
        {"CAN FD flag", bytes({0x00, 0x00, 0x01, 0x23, 0x08, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), LogLine::FdFrame, nullptr},
        {"CAN FD length", bytes({0x00, 0x00, 0x01, 0x23, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), LogLine::FdFrame, nullptr},
        {"CAN XL", bytes({0x00, 0x00, 0x01, 0x23, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), LogLine::Other, nullptr},
    };
    for (const auto& c : cases) {
        Frame f;
        EXPECT_EQ(decodeCaptureFrame(c.packet.data(), c.packet.size(), f), c.kind) << c.name;
        // A null text marks the rows that yield no classic frame, so f is not looked at.
        if (c.frame != nullptr) {
            EXPECT_EQ(formatCompact(f), c.frame) << c.name;
        }
    }
}

// Each block carries its total length at both ends and is padded to a multiple of 4. The first is
// 8 bytes of type and length, 16 of fixed fields, 12 for the padded name option, 4 for the end of
// options and 4 for the closing length: 44, or 0x2C.
TEST(PcapngWriter, WritesTheBlocksByteForByte) {
    std::vector<uint8_t> out;
    appendSectionHeader(out, "dualcan");
    EXPECT_EQ(out, bytes({0x0A, 0x0D, 0x0D, 0x0A, 0x2C, 0, 0, 0,  // type, length 44
                          0x4D, 0x3C, 0x2B, 0x1A, 0x01, 0, 0, 0,  // byte-order magic, version 1.0
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // section length unknown
                          0x04, 0, 0x07, 0, 'd', 'u', 'a', 'l', 'c', 'a', 'n', 0,  // shb_userappl, padded
                          0, 0, 0, 0,  // end of options
                          0x2C, 0, 0, 0}));
    // The append functions add to what is there, so the buffer is emptied to compare one block at
    // a time.
    out.clear();
    appendInterface(out, "can10");
    // The option length 5 counts the characters of "can10" and leaves out the three padding bytes
    // that follow.
    EXPECT_EQ(out, bytes({0x01, 0, 0, 0, 0x2C, 0, 0, 0,  // type 1, length 44
                          0xE3, 0x00, 0x00, 0x00, 0x10, 0, 0, 0,  // link type 227, reserved, snap length 16
                          0x02, 0, 0x05, 0, 'c', 'a', 'n', '1', '0', 0, 0, 0,  // if_name
                          0x09, 0, 0x01, 0, 0x06, 0, 0, 0,  // if_tsresol 6
                          0, 0, 0, 0, 0x2C, 0, 0, 0}));
    out.clear();
    // 2^32 + 5 microseconds: the stamp is split into its high and low words.
    appendPacket(out, 1, 0x100000005ull, frameOf("12345678#AA"));
    // The block's own fields are little-endian, but the frame inside keeps its identifier high
    // byte first: 92 34 56 78.
    EXPECT_EQ(out, bytes({0x06, 0, 0, 0, 0x30, 0, 0, 0,  // type 6, length 48
                          0x01, 0, 0, 0,  // interface 1
                          0x01, 0, 0, 0, 0x05, 0, 0, 0,  // stamp high, low
                          0x10, 0, 0, 0, 0x10, 0, 0, 0,  // captured, original length
                          0x92, 0x34, 0x56, 0x78, 0x01, 0, 0, 0, 0xAA, 0, 0, 0, 0, 0, 0, 0,
                          0x30, 0, 0, 0}));
}

// What dump -w writes, read back as replay reads it: every frame with its
// interface and its exact stamp, the error frame apart.
TEST(CaptureReader, ReadsBackWhatTheWriterWrote) {
    std::vector<uint8_t> file;
    appendSectionHeader(file, "dualcan dump");
    // Packets name their interface by its position among these blocks, so 0 means can0 and 1 means
    // can3 below.
    appendInterface(file, "can0");
    appendInterface(file, "can3");
    Frame error;
    error.id = ERROR_FRAME_FLAG | ERROR_CLASS_CONTROLLER | ERROR_CLASS_COUNTERS;
    error.extended = true;
    error.length = 8;
    error.data[1] = ERROR_RX_PASSIVE;
    // A stamp far above 32 bits, so both words of the split stamp are in use and a lost high word
    // would show.
    const uint64_t t0 = 1798218626705294ull;
    appendPacket(file, 0, t0, frameOf("123#DEADBEEF"));
    appendPacket(file, 1, t0 + 170, frameOf("12345678#001122"));
    appendPacket(file, 0, t0 + 366, frameOf("123#R"));
    appendPacket(file, 1, t0 + 4294967296ull + 1, frameOf("7FF#R8"));  // past a turn of the 32-bit stamp
    appendPacket(file, 1, t0 + 4294967296ull + 2, error);
    appendPacket(file, 0, t0 + 4294967296ull + 3, frameOf("1FFFFFFF#0102030405060708"));
    Capture capture;
    std::string why;
    ASSERT_TRUE(isCapture(view(file)));
    ASSERT_TRUE(readCapture(file, capture, why)) << why;
    std::vector<std::string> got;
    for (const CaptureRecord& r : capture.packets) got.push_back(describe(r));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "1798218626705294 can0 123#DEADBEEF", "1798218626705464 can3 12345678#001122",
                       "1798218626705660 can0 123#R", "1798222921672591 can3 7FF#R8",
                       "error 1798222921672592 can3 20000204#0010000000000000",
                       "1798222921672593 can0 1FFFFFFF#0102030405060708"}));
    EXPECT_FALSE(capture.cutShort);

    // replay: offsets from the first frame exactly, the error frame counted.
    ReplayLog plan;
    // A fresh file, because readCapture closed its own on return. Offsets count from t0, so the
    // second frame is at +170. The error frame at +4294967298 is missing from the plan and appears
    // in the skipped count instead.
    TempFile temp(file);
    ASSERT_TRUE(planReplay(temp.file, {}, plan, why)) << why;
    std::vector<std::string> planned;
    for (const PlannedFrame& p : plan.frames) {
        planned.push_back("+" + std::to_string(p.offsetUs) + " " + interfaceName(p.channel) + " " + formatCompact(p.frame));
    }
    EXPECT_EQ(planned, (std::vector<std::string>{"+0 can0 123#DEADBEEF", "+170 can3 12345678#001122", "+366 can0 123#R",
                                                 "+4294967297 can3 7FF#R8", "+4294967299 can0 1FFFFFFF#0102030405060708"}));
    EXPECT_EQ(plan.skipped.errorFrames, 1u);

    // A file cut inside the last block keeps every whole block before it.
    for (std::size_t cut : {std::size_t{1}, std::size_t{20}, std::size_t{47}}) {
        // The last block is 48 bytes long, so these cuts leave 47, 28 and 1 bytes of it. Five of
        // the six packets remain, the error frame among them, and the read still succeeds.
        std::vector<uint8_t> shorter(file.begin(), file.end() - static_cast<std::ptrdiff_t>(cut));
        Capture partial;
        ASSERT_TRUE(readCapture(shorter, partial, why)) << cut << ": " << why;
        EXPECT_EQ(partial.packets.size(), 5u) << cut;
        EXPECT_TRUE(partial.cutShort) << cut;
    }
}

// Files of other writers: big-endian pcapng with nanosecond stamps, an
// unnamed interface, another link type beside; classic pcap in both byte
// orders and both resolutions.
TEST(CaptureReader, ReadsOtherWritersFiles) {
    // Extended identifier 0x100 with data 11 22. Both pcap files take it from here; the pcapng
    // file spells out the same bytes.
    const std::vector<uint8_t> packet = bytes({0x80, 0x00, 0x01, 0x00, 0x02, 0, 0, 0, 0x11, 0x22, 0, 0, 0, 0, 0, 0});
    // An unnamed interface is called "if" and its index. Without if_tsresol a stamp counts
    // microseconds, so the Ethernet packet is at 1; with 9 it counts nanoseconds, and
    // 1,500,000,231 is cut to 1500000. The two pcap rows leave their file empty because it is
    // built below.
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<std::string> expected;
    } cases[] = {
        {"pcapng, big-endian, nanoseconds, unnamed interface, an Ethernet interface",
         bytes({0x0A, 0x0D, 0x0D, 0x0A, 0, 0, 0, 0x1C, 0x1A, 0x2B, 0x3C, 0x4D, 0, 1, 0, 0,
                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x1C,
                // interface 0: Ethernet; interface 1: CAN, no name, if_tsresol 9
                0, 0, 0, 1, 0, 0, 0, 0x14, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0x14,
                0, 0, 0, 1, 0, 0, 0, 0x1C, 0, 0xE3, 0, 0, 0, 0, 0, 0x10, 0, 9, 0, 1, 9, 0, 0, 0, 0, 0, 0, 0x1C,
                // an Ethernet packet of 4 bytes on interface 0 at 1 us
                0, 0, 0, 6, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 4, 1, 2, 3, 4,
                0, 0, 0, 0x24,
                // the CAN frame on interface 1 at 1,500,000,231 ns
                0, 0, 0, 6, 0, 0, 0, 0x30, 0, 0, 0, 1, 0, 0, 0, 0, 0x59, 0x68, 0x2F, 0xE7, 0, 0, 0, 0x10, 0, 0, 0, 0x10,
                0x80, 0x00, 0x01, 0x00, 0x02, 0, 0, 0, 0x11, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30}),
         {"other 1 if0", "1500000 if1 00000100#1122"}},
        {"pcap, little-endian, microseconds", {}, {"7000005 if0 00000100#1122"}},
        {"pcap, big-endian, nanoseconds", {}, {"7000005 if0 00000100#1122"}},
    };
    // The two pcap files, header and one record, built from their fields.
    std::vector<uint8_t> little = bytes({0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0,
                                         0xE3, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0});
    little.insert(little.end(), packet.begin(), packet.end());
    // The fraction here is 0x1388, or 5000 ns, which makes 5 us after 7 s: the same 7000005 as the
    // little-endian file, whose fraction is 5 already in microseconds.
    std::vector<uint8_t> big = bytes({0xA1, 0xB2, 0x3C, 0x4D, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0,
                                      0, 0, 0, 0xE3, 0, 0, 0, 7, 0, 0, 0x13, 0x88, 0, 0, 0, 16, 0, 0, 0, 16});
    big.insert(big.end(), packet.begin(), packet.end());
    // In the order of the rows above, as both are indexed by i. A new row needs an entry here and
    // a higher loop bound.
    const std::vector<uint8_t>* files[] = {&cases[0].file, &little, &big};
    for (std::size_t i = 0; i < 3; ++i) {
        Capture capture;
        std::string why;
        ASSERT_TRUE(isCapture(view(*files[i]))) << cases[i].name;
        ASSERT_TRUE(readCapture(*files[i], capture, why)) << cases[i].name << ": " << why;
        std::vector<std::string> got;
        for (const CaptureRecord& r : capture.packets) got.push_back(describe(r));
        EXPECT_EQ(got, cases[i].expected) << cases[i].name;
        EXPECT_FALSE(capture.cutShort) << cases[i].name;
    }
}

// Some writers pad if_name with NULs: the name ends at the first of them.
TEST(CaptureReader, NameEndsAtItsFirstNul) {
    std::vector<uint8_t> file;
    appendSectionHeader(file, "another writer");
    // Built by hand because the padding has to be counted in the option length: 8 for "can0" and
    // four NULs. Kept whole, the name would be eight characters long and differ from "can0".
    const std::vector<uint8_t> interface = bytes({1, 0, 0, 0, 0x24, 0, 0, 0, 0xE3, 0, 0, 0, 0x10, 0, 0, 0,
                                                  2, 0, 8, 0, 'c', 'a', 'n', '0', 0, 0, 0, 0,  // if_name
                                                  0, 0, 0, 0, 0x24, 0, 0, 0});
    file.insert(file.end(), interface.begin(), interface.end());
    appendPacket(file, 0, 1000000, frameOf("123#01"));
    Capture capture;
    std::string why;
    ASSERT_TRUE(readCapture(file, capture, why)) << why;
    ASSERT_EQ(capture.packets.size(), 1u);
    EXPECT_EQ(capture.packets[0].record.interfaceName, "can0");
    EXPECT_EQ(describe(capture.packets[0]), "1000000 can0 123#01");
}

// The exact wording is compared, so rewording a message means changing it here too. Blocks are
// counted from 1: in the last row the section header is block 1, and the packet that refers to
// interface 0 with no interface block before it is block 2. The length 0x1D is reported in
// decimal, as 29.
TEST(CaptureReader, SaysWhyItCannotRead) {
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* why;
    } cases[] = {
        {"pcap of Ethernet", bytes({0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0}),
         "a pcap file of link type 1, not CAN (227)"},
        {"pcapng block length not a multiple of 4",
         bytes({0x0A, 0x0D, 0x0D, 0x0A, 0x1D, 0, 0, 0, 0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}),
         "block 1: a block length of 29"},
        {"pcapng without the byte-order magic",
         bytes({0x0A, 0x0D, 0x0D, 0x0A, 0x1C, 0, 0, 0, 1, 2, 3, 4, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                0xFF, 0x1C, 0, 0, 0}),
         "block 1: a section header without its byte-order magic"},
        {"pcapng packet of an interface never described",
         bytes({0x0A, 0x0D, 0x0D, 0x0A, 0x1C, 0, 0, 0, 0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                0xFF, 0xFF, 0xFF, 0xFF, 0x1C, 0, 0, 0,
                6, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0}),
         "block 2: a packet of an undescribed interface or longer than its block"},
    };
    for (const auto& c : cases) {
        Capture capture;
        std::string why;
        EXPECT_FALSE(readCapture(c.file, capture, why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    // A line of a text log must not be taken for a capture file.
    EXPECT_FALSE(isCapture("(1436509052.249713) can0 123#DEADBEEF\n"));
}
