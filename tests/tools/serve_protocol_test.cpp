// The socketcand text the server reads and writes, byte for byte.
#include <gtest/gtest.h>

#include "serve/output_queue.h"
#include "formats/socketcand_text.h"
#include "serve/send_jobs.h"
#include "serve/serve_settings.h"

namespace cli {
namespace {

// The length comes from the list, and std::copy does not check the room, so pass no more bytes
// than data holds.
Frame frame(uint32_t id, bool extended, std::initializer_list<uint8_t> data) {
    Frame f;
    f.id = id;
    f.extended = extended;
    f.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.data);
    return f;
}

// Standard identifiers take three digits and extended ones eight, so 0x12 extended becomes
// 00000012 and a reader can tell the kinds apart by width. Microseconds are padded to six digits:
// 42 is written .000042.
TEST(ServeProtocol, FramesAreWrittenAsSocketcandWritesThem) {
    struct Case {
        Frame frame;
        // When set, each byte is followed by a space, and the one before the closing bracket comes
        // on top, hence two after AD. A frame without data also has two spaces there.
        bool spaced;
        const char* text;
    } cases[] = {
        {frame(0x123, false, {0x11, 0x22, 0x33, 0x44}), false, "< frame 123 1700000000.000042 11223344 >"},
        {frame(0x5, false, {}), false, "< frame 005 1700000000.000042  >"},
        {frame(0x12, true, {0xAB}), false, "< frame 00000012 1700000000.000042 AB >"},
        {frame(0x1FFFFFFF, true, {0, 1, 2, 3, 4, 5, 6, 7}), false, "< frame 1FFFFFFF 1700000000.000042 0001020304050607 >"},
        {frame(0x7FF, false, {0xDE, 0xAD}), true, "< frame 7FF 1700000000.000042 DE AD  >"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatFrame(c.frame, 1700000000000042ull, c.spaced), c.text);
    EXPECT_EQ(formatError(0x004, 1700000000000042ull), "< error 004 1700000000.000042 >");
    // The third counter is cut to its low 32 bits: 0x100000002 is written as 2.
    EXPECT_EQ(formatStatistics(3, 2, 0x100000002ull, 1), "< stat 3 2 2 1 >");
}

// An identifier is extended if it is written with eight digits or is above 7FF: 12 is standard,
// 00000012 and 800 are extended. Malformed is a known request with bad arguments, such as a length
// of 2 with one byte, an identifier over 29 bits or a byte over ff. Unknown is a word that is no
// request at all, or none.
TEST(ServeProtocol, RequestsAndTheirMistakes) {
    struct Case {
        const char* text;
        RequestKind kind;
        uint32_t id;
        bool extended;
        uint8_t length;
        // Always microseconds, whatever the request uses: add takes seconds and microseconds, so 1
        // 500 is 1 * 1000000 + 500 = 1000500, while statistics takes milliseconds, so 250 becomes
        // 250000.
        uint64_t intervalUs;
    } cases[] = {
        {"< send 123 3 1 f2 33 >", RequestKind::Send, 0x123, false, 3, 0},
        {"< send 12 0  >", RequestKind::Send, 0x12, false, 0, 0},
        {"< send 00000012 0 >", RequestKind::Send, 0x12, true, 0, 0},
        {"< send 800 0 >", RequestKind::Send, 0x800, true, 0, 0},
        {"< add 1 500 321 1 ff >", RequestKind::Add, 0x321, false, 1, 1000500},
        {"< filter 0 0 123 1 F0 >", RequestKind::Filter, 0x123, false, 1, 0},
        {"< subscribe 0 100 7 >", RequestKind::Subscribe, 0x7, false, 0, 100},
        {"< delete 1AAAAAAA >", RequestKind::Delete, 0x1AAAAAAA, true, 0, 0},
        {"< statistics 250 >", RequestKind::Statistics, 0, false, 0, 250000},
        {"<   echo   >", RequestKind::Echo, 0, false, 0, 0},
        {"< send 123 2 1 >", RequestKind::Malformed, 0, false, 0, 0},
        {"< send 123 9 1 2 3 4 5 6 7 8 9 >", RequestKind::Malformed, 0, false, 0, 0},
        {"< send 20000000 0 >", RequestKind::Malformed, 0, false, 0, 0},
        {"< send 123 1 1ff >", RequestKind::Malformed, 0, false, 0, 0},
        {"< open >", RequestKind::Malformed, 0, false, 0, 0},
        {"< open abcdefghijklmnopq >", RequestKind::Malformed, 0, false, 0, 0},
        {"< can0 C 0 2 0 >", RequestKind::Malformed, 0, false, 0, 0},
        {"< nonsense >", RequestKind::Unknown, 0, false, 0, 0},
        {"<>", RequestKind::Unknown, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        const Request r = parseRequest(c.text);
        EXPECT_EQ(r.kind, c.kind) << c.text;
        // Only the kind counts for a refused request; the zeros in those rows are fillers.
        if (r.kind == RequestKind::Malformed || r.kind == RequestKind::Unknown) continue;
        EXPECT_EQ(r.frame.id, c.id) << c.text;
        EXPECT_EQ(r.frame.extended, c.extended) << c.text;
        EXPECT_EQ(r.frame.length, c.length) << c.text;
        EXPECT_EQ(r.intervalUs, c.intervalUs) << c.text;
    }
    const Request send = parseRequest("< send 123 3 1 f2 33 >");
    // A single digit is a whole byte, so 1 reads as 0x01, and lower-case digits are accepted.
    EXPECT_EQ(send.frame.data[0], 0x01);
    EXPECT_EQ(send.frame.data[1], 0xF2);
    EXPECT_EQ(send.frame.data[2], 0x33);
    // Here the bus name comes first and the letter after it. The three digits are listen-only,
    // loopback and three samples, in that order.
    const Request modes = parseRequest("< can1 C 1 1 0 >");
    EXPECT_EQ(modes.kind, RequestKind::ControlModes);
    EXPECT_EQ(modes.bus, "can1");
    EXPECT_TRUE(modes.listenOnly && modes.loopback && !modes.threeSamples);
}

// cutElement removes what it returns from pending, so the caller keeps one string, appends what
// arrives and calls until it gets NeedMore. Text before a bracket is thrown away, as with junk
// here.
TEST(ServeProtocol, ElementsAreCutFromAStreamOfAnySplit) {
    std::string pending = "junk< open can0 >< raw";
    std::string e;
    EXPECT_EQ(cutElement(pending, e), Cut::Element);
    EXPECT_EQ(e, "< open can0 >");
    EXPECT_EQ(cutElement(pending, e), Cut::NeedMore);
    // The unfinished "< raw" stayed in pending, so the new bytes complete it to "< rawmode >".
    pending += "mode >trailing";
    EXPECT_EQ(cutElement(pending, e), Cut::Element);
    EXPECT_EQ(e, "< rawmode >");
    EXPECT_EQ(cutElement(pending, e), Cut::NeedMore);
    EXPECT_TRUE(pending.empty());  // nothing before a '<' is kept
    // 101 characters with no closing bracket exceed the limit of 64; without a limit such input
    // would make pending grow for as long as it kept coming.
    pending = "<" + std::string(100, 'x');
    EXPECT_EQ(cutElement(pending, e, 64), Cut::TooLong);
    pending = "<" + std::string(100, 'x') + "><ok>";
    EXPECT_EQ(cutElement(pending, e, 64), Cut::TooLong);
    // The oversized element is gone after TooLong, so the stream recovers and the next element is
    // read normally.
    EXPECT_EQ(cutElement(pending, e, 64), Cut::Element);
    EXPECT_EQ(e, "<ok>");
}

TEST(ServeProtocol, RepliesAsTheClientReadsThem) {
    Reply r = parseReply("< frame 1ABCDEF0 1700000000.5 0102 >");
    EXPECT_EQ(r.kind, ReplyKind::Frame);
    EXPECT_EQ(r.frame, frame(0x1ABCDEF0, true, {1, 2}));
    // The fraction is a decimal one, not a count of microseconds: .5 is 500000.
    EXPECT_EQ(r.wallUs, 1700000000500000ull);
    r = parseReply("< frame 7FF 1.000001 DE AD  >");
    EXPECT_EQ(r.frame, frame(0x7FF, false, {0xDE, 0xAD}));
    r = parseReply("< frame 005 1.000000  >");
    EXPECT_EQ(r.kind, ReplyKind::Frame);
    EXPECT_EQ(r.frame.length, 0);
    // Three hex digits do not make whole bytes, so the line is not taken as a frame.
    EXPECT_EQ(parseReply("< frame 005 1.0 ABC >").kind, ReplyKind::Other);
    r = parseReply("< error could not open bus >");
    EXPECT_EQ(r.kind, ReplyKind::Error);
    EXPECT_EQ(r.text, "could not open bus");
    EXPECT_FALSE(r.errorFrame);
    // The word error introduces two replies: a hex class followed by a time is an error frame, and
    // other text is a message for the user.
    r = parseReply("< error 040 12.000003 >");
    EXPECT_TRUE(r.errorFrame);
    EXPECT_EQ(r.classes, 0x040u);
}

TEST(ServeSettings, NetworksAndPeers) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t ip, mask;
    } cases[] = {
        {"192.168.1.0/24", true, 0xC0A80100, 0xFFFFFF00}, {"192.168.1.77/24", true, 0xC0A80100, 0xFFFFFF00},
        {"10.1.2.3", true, 0x0A010203, 0xFFFFFFFF},      {"0.0.0.0/0", true, 0, 0},
        {"10.0.0.0/33", false, 0, 0},                     {"10.0.0/8", false, 0, 0},
        {"256.0.0.0/8", false, 0, 0},                     {"host.example/8", false, 0, 0},
    };
    for (const Case& c : cases) {
        Network n;
        std::string why;
        EXPECT_EQ(parseNetwork(c.text, n, why), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(n.ip, c.ip) << c.text;
        EXPECT_EQ(n.mask, c.mask) << c.text;
    }
    ServeSettings s;
    Network lan;
    std::string why;
    ASSERT_TRUE(parseNetwork("192.168.1.0/24", lan, why));
    s.allowed.push_back(lan);
    EXPECT_TRUE(peerAllowed(s, 0x7F000001));
    EXPECT_TRUE(peerAllowed(s, 0xC0A801FE));
    EXPECT_FALSE(peerAllowed(s, 0xC0A802FE));
    s.allowed.clear();
    EXPECT_FALSE(peerAllowed(s, 0x0A000001));
}

TEST(ServeParts, PeriodicJobsKeepTheirTimerAndSkipWhatTheyMissed) {
    SendJobs jobs;
    std::vector<Frame> due;
    // The arguments are the frame, the interval and the present time, in microseconds. The first
    // send is due at once, so takeDue at 1000 returns both jobs, and the next one of this job
    // falls at 11000.
    jobs.add(frame(0x123, false, {1}), 10000, 1000);
    jobs.add(frame(0x7, false, {}), 0, 1000);  // once
    jobs.takeDue(1000, due);
    EXPECT_EQ(due.size(), 2u);
    due.clear();
    // Replaces the data but leaves the timer alone: nothing is due at 10999, and the send at 11000
    // already carries the new byte.
    EXPECT_TRUE(jobs.update(frame(0x123, false, {2})));
    EXPECT_FALSE(jobs.update(frame(0x123, true, {2})));  // another identifier
    jobs.takeDue(10999, due);
    EXPECT_TRUE(due.empty());
    jobs.takeDue(11000, due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].data[0], 2);
    due.clear();
    jobs.takeDue(100000, due);  // far behind: one send, the next a full interval on
    EXPECT_EQ(due.size(), 1u);
    // Counted from the late call, 100000 + 10000; keeping to the old rhythm would give 101000.
    EXPECT_EQ(jobs.nextDueUs(), 110000u);
    // Jobs are found by identifier, so the empty data here does not matter. That none are left
    // also shows that the one with interval 0 went away after its send.
    EXPECT_TRUE(jobs.remove(frame(0x123, false, {})));
    EXPECT_TRUE(jobs.empty());
}

// The limit is in bytes: two lines of 40 fit in 100, a third would make 120 and is refused whole.
// Each refusal is counted.
TEST(ServeParts, AFullQueueDropsFramesCountedAndReportsThemOnceThereIsRoom) {
    OutputQueue q(100);
    const std::string line(40, 'f');
    EXPECT_TRUE(q.pushFrame(line));
    EXPECT_TRUE(q.pushFrame(line));
    EXPECT_FALSE(q.pushFrame(line));
    EXPECT_FALSE(q.pushFrame(line));
    EXPECT_EQ(q.dropped(), 2u);
    EXPECT_EQ(q.takeUnreportedDrops(), 0u);  // still full
    EXPECT_TRUE(q.pushReply("< echo >"));     // replies have room beyond the frames'
    // Takes both frames, 2 * 40 bytes, off the front; the reply queued behind them keeps its
    // place.
    q.consume(80);
    EXPECT_EQ(q.takeUnreportedDrops(), 2u);
    // Taking the number resets it, so the same drops are not reported twice.
    EXPECT_EQ(q.takeUnreportedDrops(), 0u);
    EXPECT_EQ(std::string(q.data(), q.size()), "< echo >");
}

}  // namespace
}  // namespace cli
