// dualcan-extcap's parts that need no adapter: its command line as
// Wireshark writes it, interface names, the capture filter, the control
// packets byte by byte, and the bus line.
#include <gtest/gtest.h>

#include "dualcan.h"
#include "extcap/bus_state.h"
#include "extcap/capture_filter.h"
#include "extcap/control_packet.h"
#include "extcap/extcap_arguments.h"
#include "extcap/extcap_sentences.h"

namespace cli {
namespace extcap {
namespace {

Arguments parse(std::vector<std::string> args) {
    Arguments a;
    std::string why;
    EXPECT_TRUE(parseArguments(args, a, why)) << why;
    return a;
}

TEST(ExtcapArguments, RequestsAsWiresharkWritesThem) {
    EXPECT_EQ(parse({"--extcap-interfaces", "--extcap-version=4.0"}).request, Request::Interfaces);
    EXPECT_EQ(parse({"--extcap-version"}).request, Request::Version);
    EXPECT_EQ(parse({"--extcap-config", "--extcap-interface", "dualcan-can0"}).request, Request::Config);
    EXPECT_EQ(parse({"--extcap-interface=dualcan-can0", "--extcap-dlts"}).request, Request::Dlts);
    EXPECT_EQ(parse({"--extcap-interface", "dualcan-can0", "--extcap-capture-filter", "123:7FF"}).request,
              Request::CheckFilter);
    const Arguments c = parse({"--capture", "--extcap-interface", "dualcan-sim-can1", "--fifo", "/tmp/f",
                               "--extcap-capture-filter", "", "--bitrate", "250k", "--btr=031C", "--listen-only",
                               "--error-frames", "--extcap-control-in", "in", "--extcap-control-out", "out",
                               "--debug"});
    EXPECT_EQ(c.request, Request::Capture);
    EXPECT_EQ(c.interface, "dualcan-sim-can1");
    EXPECT_EQ(c.fifo, "/tmp/f");
    EXPECT_TRUE(c.filterGiven);
    EXPECT_EQ(c.captureFilter, "");
    EXPECT_EQ(c.bitRate, "250k");
    EXPECT_EQ(c.timingKey, "031C");
    EXPECT_TRUE(c.listenOnly);
    EXPECT_TRUE(c.errorFrames);
    EXPECT_EQ(c.controlIn, "in");
    EXPECT_EQ(c.controlOut, "out");
    EXPECT_EQ(c.unknown, std::vector<std::string>{"--debug"});
}

TEST(ExtcapArguments, Refused) {
    const struct {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{}, "no request"},
        {{"--extcap-dlts"}, "--extcap-interface NAME is missing"},
        {{"--capture", "--extcap-interface", "dualcan-can0"}, "--capture needs --fifo PATH"},
        {{"--capture", "--extcap-interface", "dualcan-can0", "--fifo"}, "--fifo needs a value"},
    };
    for (const auto& c : cases) {
        Arguments a;
        std::string why;
        EXPECT_FALSE(parseArguments(c.args, a, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

TEST(ExtcapInterfaces, NamesBothWays) {
    const struct {
        const char* text;
        uint32_t device, channel;
        bool simulated;
    } good[] = {{"dualcan-can0", 0, 0, false}, {"dualcan-can31", 15, 1, false}, {"dualcan-sim-can3", 1, 1, true}};
    for (const auto& g : good) {
        InterfaceId id;
        std::string why;
        ASSERT_TRUE(parseInterfaceValue(g.text, id, why)) << g.text << ": " << why;
        EXPECT_EQ(id.channel.device, g.device);
        EXPECT_EQ(id.channel.channel, g.channel);
        EXPECT_EQ(id.simulated, g.simulated);
        EXPECT_EQ(interfaceValue(id), g.text);
    }
    for (const char* bad : {"can0", "dualcan-can32", "dualcan-sim-can4", "dualcan-", "example1"}) {
        InterfaceId id;
        std::string why;
        EXPECT_FALSE(parseInterfaceValue(bad, id, why)) << bad;
        EXPECT_FALSE(why.empty());
    }
}

TEST(ExtcapInterfaces, ListingNamesAdapterSerialAndChannel) {
    const std::string s = interfaceSentences("1.2", {{1, "TZ2ABC", false}});
    EXPECT_EQ(s.rfind("extcap {version=1.2}", 0), 0u);
    EXPECT_NE(s.find("interface {value=dualcan-can2}{display=dualcan can2: adapter 1 channel 0, serial TZ2ABC}\n"),
              std::string::npos);
    EXPECT_NE(s.find("interface {value=dualcan-can3}{display=dualcan can3: adapter 1 channel 1, serial TZ2ABC}\n"),
              std::string::npos);
    EXPECT_NE(s.find("control {number=1}{type=button}{display=Send}"), std::string::npos);
    EXPECT_EQ(interfaceSentences("1.2", {}).find("interface"), std::string::npos);
}

TEST(ExtcapCaptureFilter, DumpSyntaxWithCommasOrSpaces) {
    FilterSet set;
    std::string why;
    ASSERT_TRUE(parseCaptureFilter("123:7FF, 12345678:1FFFFFFF", set, why)) << why;
    ASSERT_EQ(set.filters.size(), 2u);
    EXPECT_FALSE(set.joined);
    EXPECT_EQ(set.filters[1].id, 0x12345678u | KEY_EXTENDED);
    ASSERT_TRUE(parseCaptureFilter("j 100~700", set, why));
    EXPECT_TRUE(set.joined);
    EXPECT_TRUE(set.filters[0].inverted);
    ASSERT_TRUE(parseCaptureFilter("  ", set, why));
    EXPECT_TRUE(set.filters.empty());
    EXPECT_FALSE(parseCaptureFilter("123:7FF,12G:7FF", set, why));
    EXPECT_EQ(why, "filter '12G:7FF': filter id and mask are 1 to 8 hex digits");
}

TEST(ExtcapControlPacket, BytesBothWays) {
    std::vector<uint8_t> out;
    appendControlPacket(out, CONTROL_STATE, COMMAND_SET, "ok");
    appendControlPacket(out, CONTROL_SEND, COMMAND_DISABLE, "");
    const std::vector<uint8_t> expected = {'T', 0x00, 0x00, 0x04, 0x02, 0x01, 'o', 'k',
                                           'T', 0x00, 0x00, 0x02, 0x01, 0x05};
    EXPECT_EQ(out, expected);
    out.clear();
    appendControlPacket(out, 3, COMMAND_ADD, std::string(70000, 'x'));
    EXPECT_EQ(out.size(), CONTROL_HEADER_SIZE + CONTROL_PAYLOAD_MAX);
    EXPECT_EQ(out[1], 0x01);  // 65537 = 0x010001
    EXPECT_EQ(out[3], 0x01);

    const struct {
        uint8_t header[CONTROL_HEADER_SIZE];
        bool ok;
        std::size_t payload;
    } headers[] = {
        {{'T', 0x00, 0x00, 0x02, 0x00, 0x00}, true, 0},       // Initialized
        {{'T', 0x00, 0x01, 0x02, 0x00, 0x01}, true, 256},     // a 256-byte Set
        {{'T', 0x01, 0x00, 0x01, 0x00, 0x01}, true, 65535},   // the longest
        {{'T', 0x01, 0x00, 0x02, 0x00, 0x01}, false, 0},      // beyond it
        {{'T', 0x00, 0x00, 0x01, 0x00, 0x01}, false, 0},      // no room for the command
        {{'X', 0x00, 0x00, 0x02, 0x00, 0x01}, false, 0},      // not a control packet
    };
    for (const auto& h : headers) {
        ControlPacket p;
        std::size_t size = 99;
        EXPECT_EQ(decodeControlHeader(h.header, p, size), h.ok);
        if (h.ok) {
            EXPECT_EQ(size, h.payload);
            EXPECT_EQ(p.control, h.header[4]);
            EXPECT_EQ(p.command, h.header[5]);
        }
    }
}

TEST(ExtcapBusState, Lines) {
    const uint8_t quiet[4] = {0, 0, 0, 0};
    const uint8_t counted[4] = {0, 5, 130, 0};
    EXPECT_EQ(describeBusState(errorStateOf(0, quiet), false), "error-active, tx 0 rx 0");
    EXPECT_EQ(describeBusState(errorStateOf(DUALCAN_ERR_STATUS_ERROR_WARNING | DUALCAN_ERR_STATUS_BUS_ERROR, counted), false),
              "error-warning, tx 130 rx 5, bus errors");
    EXPECT_EQ(describeBusState(errorStateOf(DUALCAN_ERR_STATUS_ERROR_PASSIVE | DUALCAN_ERR_STATUS_ERROR_WARNING, counted), false),
              "error-passive, tx 130 rx 5");
    EXPECT_EQ(describeBusState(errorStateOf(DUALCAN_ERR_STATUS_OVERRUN, quiet), true), "bus-off, tx 0 rx 0, frames lost");
}

}  // namespace
}  // namespace extcap
}  // namespace cli
