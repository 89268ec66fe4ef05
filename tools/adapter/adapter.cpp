#include "adapter/adapter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "adapter/open_failure.h"
#include "dualcan.h"

namespace cli {

namespace {
constexpr uint32_t DEVICE_TYPE = DUALCAN_DEVICE_TYPE;
constexpr uint32_t RECEIVE_BATCH = 64;
constexpr uint32_t TRANSMIT_BATCH = 60;  // four of the library's batches of 15
constexpr uint8_t WORK_MODE_NORMAL = 0;
constexpr uint8_t WORK_MODE_LISTEN_ONLY = 1;

CanFrame toCanFrame(const Frame& f) {
    CanFrame c{};
    c.id = f.id;
    c.extended = f.extended ? 1 : 0;
    c.remote = f.remote ? 1 : 0;
    c.length = f.length;
    std::memcpy(c.data, f.data, sizeof c.data);
    return c;
}

Frame fromCanFrame(const CanFrame& c) {
    Frame f;
    f.id = c.id;
    f.extended = c.extended != 0;
    f.remote = c.remote != 0;
    f.length = c.length;
    std::memcpy(f.data, c.data, sizeof f.data);
    return f;
}

// Board texts are fixed-size fields, zero-padded; a byte that is not
// printable (the channel count sits inside the serial text) shows as \xNN.
std::string textField(const char* text, std::size_t size) {
    // A field filled to its last byte has no zero; find then returns the end and the whole field
    // is used, never a byte beyond it.
    const std::size_t n = static_cast<std::size_t>(std::find(text, text + size, '\0') - text);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
            continue;
        }
        // The escape takes four characters and a terminator, so byte 0x02 becomes \x02 and fits
        // the buffer.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        s += escaped;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The serial text carries the channel count, a binary byte, after its "TZ":
// shown as its digit, "TZ2SIM00000" rather than "TZ\x02SIM00000".
std::string serialField(const char* text, std::size_t size) {
    // Cutting at the first zero here means raw holds no zero byte, so textField sees all of it.
    std::string raw(text, static_cast<std::size_t>(std::find(text, text + size, '\0') - text));
    for (char& c : raw) {
        if (c > 0 && c < 10) c = static_cast<char>('0' + c);
    }
    return textField(raw.c_str(), raw.size());
}
}  // namespace

Adapters::~Adapters() { closeAll(); }

bool Adapters::open(uint32_t device, std::string& why) {
    // A device already in the list counts as success, so starting the second channel of a device
    // does not open it again.
    if (std::find(opened_.begin(), opened_.end(), device) != opened_.end()) return true;
    if (VCI_OpenDevice(DEVICE_TYPE, device, 0) != 1) {
        // Asked right after the failed call, because the host library reports on its last open.
        why = openFailure(device);
        return false;
    }
    opened_.push_back(device);
    return true;
}

bool Adapters::start(Channel ch, uint16_t timingKey, std::string& why, bool listenOnly) {
    if (!open(ch.device, why)) return false;
    InitConfig config{};
    config.acceptCode = 0;
    config.acceptMask = 0xFFFFFFFFu;
    config.filterMode = 0;
    config.timingHigh = static_cast<uint8_t>(timingKey >> 8);
    config.timingLow = static_cast<uint8_t>(timingKey & 0xFF);
    config.workMode = listenOnly ? WORK_MODE_LISTEN_ONLY : WORK_MODE_NORMAL;
    if (VCI_InitCAN(DEVICE_TYPE, ch.device, ch.channel, &config) != 1 ||
        VCI_StartCAN(DEVICE_TYPE, ch.device, ch.channel) != 1) {
        why = interfaceName(ch) + ": the adapter did not take the channel setup";
        return false;
    }
    return true;
}

void Adapters::closeAll() {
    for (uint32_t device : opened_) VCI_CloseDevice(DEVICE_TYPE, device);
    // Emptying the list makes a second call harmless, as when the destructor runs after an
    // explicit closeAll.
    opened_.clear();
}

bool Adapters::transmit(Channel ch, const Frame* frames, uint32_t count) {
    CanFrame records[TRANSMIT_BATCH];
    // With count 150 the batches are 60, 60 and 30. The first batch not taken in full ends the
    // loop with false, though earlier batches have already been handed over; a count of 0 returns
    // true.
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(count - done, TRANSMIT_BATCH);
        for (uint32_t i = 0; i < n; ++i) records[i] = toCanFrame(frames[done + i]);
        if (VCI_Transmit(DEVICE_TYPE, ch.device, ch.channel, records, n) != n) return false;
        done += n;
    }
    return true;
}

uint32_t Adapters::receive(Channel ch, std::vector<ReceivedFrame>& out, uint32_t limit) {
    const uint32_t waiting = VCI_GetReceiveNum(DEVICE_TYPE, ch.device, ch.channel);
    if (waiting == 0 || limit == 0) return 0;
    CanFrame records[RECEIVE_BATCH];
    // One call takes at most a batch: 200 waiting with a limit of 100 still gives 64, so a caller
    // that wants more calls again.
    const uint32_t want = std::min({waiting, limit, RECEIVE_BATCH});
    const uint32_t got = VCI_Receive(DEVICE_TYPE, ch.device, ch.channel, records, want, 0);
    for (uint32_t i = 0; i < got; ++i) out.push_back({ch, records[i].stamp, fromCanFrame(records[i])});
    return got;
}

uint32_t Adapters::receiveWaiting(Channel ch, std::vector<ReceivedFrame>& out, uint32_t limit, uint32_t waitMs) {
    if (limit == 0) return 0;
    CanFrame records[RECEIVE_BATCH];
    // The cap keeps a very large waitMs from overflowing the multiplication or turning negative in
    // the signed wait argument.
    const int32_t wait = static_cast<int32_t>(std::min<uint32_t>(waitMs, 100000) * DUALCAN_WAIT_UNITS_PER_MS);
    // Unlike receive, this does not ask first how many frames wait, since an empty buffer is the
    // case it has to wait on.
    const uint32_t got = VCI_Receive(DEVICE_TYPE, ch.device, ch.channel, records, std::min(limit, RECEIVE_BATCH), wait);
    for (uint32_t i = 0; i < got; ++i) out.push_back({ch, records[i].stamp, fromCanFrame(records[i])});
    return got;
}

void Adapters::discardWaiting(uint32_t device) { VCI_ClearBuffer(DEVICE_TYPE, device, 0); }

bool Adapters::status(Channel ch, uint16_t& word) {
    // The call returns 1 without writing when the adapter reports no status.
    uint16_t value = DUALCAN_STATUS_NONE;
    if (VCI_GetReference(DEVICE_TYPE, ch.device, ch.channel, DUALCAN_REF_STATUS, &value) != 1 || value == DUALCAN_STATUS_NONE) {
        return false;
    }
    word = value;
    return true;
}

ChannelErrors Adapters::errors(Channel ch) {
    ErrorInfo info{};
    ChannelErrors e;
    // A failed read returns the defaults, code 0 and zeroed detail bytes.
    if (VCI_ReadErrInfo(DEVICE_TYPE, ch.device, ch.channel, &info) != 1) return e;
    e.code = info.code;
    std::memcpy(e.detail, info.detail, sizeof e.detail);
    return e;
}

BoardSummary Adapters::board(uint32_t device) {
    BoardInfo info{};
    // The result is not checked: info starts zeroed, so whatever the call leaves unwritten shows
    // as zeros and empty texts.
    VCI_ReadBoardInfo(DEVICE_TYPE, device, &info);
    BoardSummary b;
    b.hardwareVersion = info.hardwareVersion;
    b.firmwareVersion = info.firmwareVersion;
    b.driverVersion = info.driverVersion;
    b.interfaceVersion = info.interfaceVersion;
    b.channelCount = info.channelCount;
    b.serial = serialField(info.serialText, sizeof info.serialText);
    b.type = textField(info.typeText, sizeof info.typeText);
    return b;
}

}  // namespace cli
