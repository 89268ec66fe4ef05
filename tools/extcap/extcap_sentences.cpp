/*
 * Builds the text of an extcap program's answers as strings and turns an interface value back into
 * a channel. The functions share no state and leave the printing to the caller. interfaceSentences
 * begins with versionSentence and takes each value from interfaceValue; parseInterfaceValue undoes
 * the same two prefixes, so the two must change together. configSentences writes the options first
 * and then the choices of the bit rate option, one for each row of the timing table.
 */
#include "extcap/extcap_sentences.h"

#include "arguments/bitrate.h"
#include "formats/hex.h"
#include "protocol/timing_table.h"

namespace cli {
namespace extcap {

namespace {
constexpr std::string_view PREFIX = "dualcan-";
constexpr std::string_view SIM_PREFIX = "dualcan-sim-";
constexpr uint32_t SIMULATED_ADAPTERS = 2;

// The text Wireshark hands back with --bitrate when the rate is picked. Whole millions take M and
// the rest take k: 1000000 gives "1M", 500000 gives "500k". The division drops anything below
// 1000.
std::string rateName(uint32_t bitsPerSecond) {
    return bitsPerSecond % 1000000 == 0 ? std::to_string(bitsPerSecond / 1000000) + "M"
                                        : std::to_string(bitsPerSecond / 1000) + "k";
}

std::string rateDisplay(uint32_t bitsPerSecond) {
    return bitsPerSecond % 1000000 == 0 ? std::to_string(bitsPerSecond / 1000000) + " Mbit/s"
                                        : std::to_string(bitsPerSecond / 1000) + " kbit/s";
}
}  // namespace

std::string interfaceValue(const InterfaceId& id) {
    return std::string(id.simulated ? SIM_PREFIX : PREFIX) + interfaceName(id.channel);
}

bool parseInterfaceValue(std::string_view text, InterfaceId& out, std::string& why) {
    InterfaceId id;
    // The longer prefix has to be tested first: "dualcan-sim-can0" also starts with PREFIX, which
    // would leave "sim-can0" as the channel name.
    if (text.substr(0, SIM_PREFIX.size()) == SIM_PREFIX) {
        id.simulated = true;
        text.remove_prefix(SIM_PREFIX.size());
    } else if (text.substr(0, PREFIX.size()) == PREFIX) {
        text.remove_prefix(PREFIX.size());
    } else {
        why = "not an interface of dualcan-extcap (dualcan-can0 ..., dualcan-sim-can0 ...)";
        return false;
    }
    if (!parseInterfaceName(text, id.channel, why)) return false;
    // Devices 0 and 1 are simulated, so with two channels each the names end at can3; can4 would
    // be device 2.
    if (id.simulated && id.channel.device >= SIMULATED_ADAPTERS) {
        why = "the simulated adapter has can0 to can3 only";
        return false;
    }
    // Written only on success, so a refused text leaves the caller's value as it was.
    out = id;
    return true;
}

std::string versionSentence(const char* version) {
    return std::string("extcap {version=") + version +
           "}{display=dualcan: live capture from two-channel USB-to-CAN adapters}\n";
}

std::string interfaceSentences(const char* version, const std::vector<FoundAdapter>& adapters) {
    std::string s = versionSentence(version);
    for (const FoundAdapter& a : adapters) {
        for (uint32_t ch = 0; ch < CHANNELS_PER_ADAPTER; ++ch) {
            // The simulated flag goes into the value, which keeps a real and a simulated adapter
            // of the same device number apart.
            const InterfaceId id{{a.device, ch}, a.simulated};
            s += "interface {value=" + interfaceValue(id) + "}{display=dualcan " + interfaceName(id.channel) +
                 ": adapter " + std::to_string(a.device) + " channel " + std::to_string(ch) +
                 (a.serial.empty() ? "" : ", serial " + a.serial) + (a.simulated ? " (simulated)" : "") + "}\n";
        }
    }
    // The numbers come from the Control enum because messages on the control pipe name a control
    // by its number alone.
    s += "control {number=" + std::to_string(CONTROL_FRAME) +
         "}{type=string}{display=Frame}{tooltip=A frame to send on the captured channel, as dualcan send takes it: "
         "123#DEADBEEF, 12345678#00.11.22, 123#R4}{placeholder=123#DEADBEEF}\n";
    s += "control {number=" + std::to_string(CONTROL_SEND) +
         "}{type=button}{display=Send}{tooltip=Send the frame on the captured channel}\n";
    s += "control {number=" + std::to_string(CONTROL_STATE) +
         "}{type=string}{display=Bus}{tooltip=The channel's bus state and its transmit and receive error counters}\n";
    s += "control {number=" + std::to_string(CONTROL_LOG) +
         "}{type=button}{role=logger}{display=Log}{tooltip=Frames sent and changes of the bus state}\n";
    return s;
}

// The number is LINKTYPE_CAN_SOCKETCAN of capture_frame.h written out as text, so the two must
// agree.
std::string dltSentences() { return "dlt {number=227}{name=CAN_SOCKETCAN}{display=SocketCAN frames}\n"; }

std::string configSentences() {
    // The validation lets through an optional 0x and one to four hex digits, so "1C" and "0x001C"
    // both pass.
    std::string s =
        "arg {number=0}{call=--bitrate}{display=Bit rate}{tooltip=The channel's bit rate (Custom timing "
        "replaces it)}{type=selector}{group=Channel}\n"
        "arg {number=1}{call=--btr}{display=Custom timing}{tooltip=BTR0 and BTR1 of the controller as four hex "
        "digits (BTR0 first), 001C is 500 kbit/s; when given it replaces the bit rate}{type=string}"
        "{placeholder=001C}{validation=^(0[xX])?[0-9A-Fa-f][0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?$}"
        "{group=Channel}\n"
        "arg {number=2}{call=--listen-only}{display=Listen only}{tooltip=Receive without acknowledging frames; "
        "nothing is sent}{type=boolflag}{default=false}{group=Channel}\n"
        "arg {number=3}{call=--error-frames}{display=Error frames}{tooltip=Changes of the channel's error state "
        "as error frames, with the error counters}{type=boolflag}{default=true}{group=Channel}\n";
    // arg=0 ties these choices to the --bitrate option above; renumbering that option means
    // changing it here too. The row with DEFAULT_TIMING_KEY is the one preselected.
    for (const dualcan::TimingRow& row : dualcan::TIMING_ROW_TABLE) {
        s += "value {arg=0}{value=" + rateName(row.bit_rate) + "}{display=" + rateDisplay(row.bit_rate) +
             "}{default=" + (row.key == DEFAULT_TIMING_KEY ? "true" : "false") + "}\n";
    }
    return s;
}

}  // namespace extcap
}  // namespace cli
