// Writes the seed inputs of uplink_fuzz, one file per kind of record or
// setting, into the directory given (fuzz/run.sh passes build/fuzz/seeds/
// uplink); the layout is described in uplink_fuzz.cpp. The records come from
// the record codec.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/record_codec.h"
#include "protocol/wire_format.h"

namespace {

using namespace dualcan;
using Bytes = std::vector<uint8_t>;

// Selector values for header byte 0, not identity bytes: the fuzz target turns 0 into '5' and 1
// into '6', and stores 2 in the identity as it is.
constexpr uint8_t SCHEME_5 = 0, SCHEME_6 = 1, SCHEME_OTHER = 2;

struct Settings {
    uint8_t scheme = SCHEME_5;
    bool range0 = false, range1 = false;
    uint8_t mode = 0, extendedFormat = 0;
    uint16_t claimed = 0;
    uint32_t code = 0, mask = 0, first = 0, last = 0;
    uint64_t clockUs = 0;
};

Bytes header(const Settings& s) {
    Bytes h(28);
    h[0] = s.scheme;
    // Both ranges on with mode 0 give 1 | 2 = 0x03, and mode 1 alone gives 0x04. A claimed count
    // of 0 leaves bit 6 clear, so a count of zero cannot be claimed.
    h[1] = static_cast<uint8_t>(s.range0 | s.range1 << 1 | s.mode << 2 | s.extendedFormat << 4 |
                                (s.claimed != 0 ? 0x40 : 0));
    storeLe32(&h[2], s.code);
    storeLe32(&h[6], s.mask);
    storeLe32(&h[10], s.first);
    storeLe32(&h[14], s.last);
    storeLe16(&h[18], s.claimed);
    storeLe32(&h[20], static_cast<uint32_t>(s.clockUs));
    storeLe32(&h[24], static_cast<uint32_t>(s.clockUs >> 32));
    return h;
}

// Filled by position, so the order of the fields matters; a record that needs another info, such
// as 0x10, must spell out t and data as well.
struct Rec {
    uint32_t word;
    uint8_t channel = 1;
    uint32_t t = 0;
    Bytes data = {};
    uint8_t info = 8;
};

Bytes record(const Rec& r) {
    uint8_t data[8] = {};
    // Missing bytes stay zero and those past eight are dropped: {0x11} goes out as 0x11 and seven
    // zeros.
    for (size_t i = 0; i < r.data.size() && i < 8; ++i) data[i] = r.data[i];
    Bytes out(DUALCAN_UPLINK_RECORD_SIZE);
    encodeRecord(out.data(), r.channel, r.word, r.info, data, r.t);
    return out;
}

// A record whose marker bits (bytes 13-15, bit 7) are set as given.
Bytes marked(uint32_t word, uint32_t t, bool m13, bool m14, bool m15) {
    Bytes out = record({word, 1, t});
    // Each time byte keeps the time bits the codec stored and has only its marker replaced, so the
    // record differs from an ordinary one in its markers alone.
    out[DUALCAN_UPLINK_TIME] = static_cast<uint8_t>((out[DUALCAN_UPLINK_TIME] & DUALCAN_UPLINK_TIME_BITS) | (m13 ? DUALCAN_UPLINK_MARKER : 0));
    out[DUALCAN_UPLINK_TIME + 1] =
        static_cast<uint8_t>((out[DUALCAN_UPLINK_TIME + 1] & DUALCAN_UPLINK_TIME_BITS) | (m14 ? DUALCAN_UPLINK_MARKER : 0));
    out[DUALCAN_UPLINK_TIME + 2] =
        static_cast<uint8_t>((out[DUALCAN_UPLINK_TIME + 2] & DUALCAN_UPLINK_TIME_BITS) | (m15 ? DUALCAN_UPLINK_MARKER : 0));
    return out;
}

Bytes timeBase(uint32_t hours, uint32_t micros, uint8_t channel = 1, uint32_t t = 0) {
    Bytes data(8);
    storeLe32(&data[0], hours);
    storeLe32(&data[4], micros);
    return record({DUALCAN_MSG_TIME_BASE, channel, t, data});
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes repeat(const Bytes& b, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The length is passed because the text may hold a zero byte: "SIMX1\0" "6\2" is eight bytes with
// a zero at index 5. That literal is split because \06 in one piece would be read as a single
// octal escape and the '6' would be lost.
Bytes text(const char* s, size_t n) { return Bytes(s, s + n); }

struct Seed {
    const char* name;
    Bytes bytes;
};

std::vector<Seed> seeds() {
    const uint32_t EXT = DUALCAN_ID_EXTENDED;
    Settings scheme6;
    scheme6.scheme = SCHEME_6;
    Settings clock500;
    clock500.clockUs = 500;
    Settings other;
    other.scheme = SCHEME_OTHER;
    other.clockUs = 2345678;
    Settings otherWhole;
    otherWhole.scheme = SCHEME_OTHER;
    otherWhole.clockUs = 5000000;
    Settings codeMaskStandard;
    codeMaskStandard.mode = 1;
    // 0x123 << 21 is 0x24600000. Mask bits that are set are not compared, so 0x001FFFFF leaves
    // exactly the top eleven bits to match.
    codeMaskStandard.code = 0x24600000;
    codeMaskStandard.mask = 0x001FFFFF;
    Settings codeMaskExtended;
    codeMaskExtended.mode = 1;
    // 0x123 << 3 is 0x918; mask 3 opens the low two bits, so bit 2 is still compared and must be
    // zero.
    codeMaskExtended.code = 0x918;
    codeMaskExtended.mask = 3;
    Settings range;
    range.range0 = range.range1 = true;
    range.first = 0x100;
    range.last = 0x1FF;
    Settings claims;
    // Twice the 4096 bytes of one read, and far more than the 64 bytes this seed's four records
    // deliver.
    claims.claimed = 8192;
    const Bytes plain = header(Settings{});

    Bytes full = header(scheme6);
    // 256 records of 16 bytes fill one 4096-byte read exactly; even k goes to channel 1, odd k to
    // channel 2.
    for (uint32_t k = 0; k < 256; ++k) full = cat({full, record({k, static_cast<uint8_t>(1 + k % 2), k})});
    Bytes twoReads = plain;
    // 300 records are 4800 bytes: a full read, then one of 704 bytes with the last 44 records.
    for (uint32_t k = 0; k < 300; ++k) twoReads = cat({twoReads, record({0x400 + k, 1, k})});

    // Each name becomes a file name, so two alike would overwrite each other. The time 2097151 is
    // 2^21 - 1, the most that three bytes hold beside their marker bits.
    return {
        {"data_channel1_standard", cat({plain, record({0x123, 1, 10, {1, 2, 3, 4, 5, 6, 7, 8}})})},
        {"data_channel2_extended_remote", cat({plain, record({EXT | 0x1ABCDEF, 2, 2097151, {}, 0x10})})},
        {"msg_time_base_channel1", cat({header(scheme6), timeBase(2, 5), record({0x100, 1, 10})})},
        {"msg_time_base_word_channel2", cat({header(clock500), timeBase(1, 0, 2, 7)})},
        {"msg_identity_state_answer",
         cat({plain, record({DUALCAN_MSG_IDENTITY_LOW, 1, 0, text("SIMX1\0" "6\2", 8)}),
              record({DUALCAN_MSG_IDENTITY_HIGH, 1, 0, text("00000042", 8)}), record({DUALCAN_MSG_STATE, 1, 0, {0, 3}})})},
        {"msg_status_both_channels",
         cat({plain, record({DUALCAN_MSG_STATUS, 1, 0, {0x80, 0, 5, 6, 0, 0x20, 0, 0}}),
              record({DUALCAN_MSG_STATUS, 2, 0, {0xFF, 0xFF, 1, 2, 3, 4, 5, 6}})})},
        {"msg_detail_a_b_channel2",
         cat({plain, record({DUALCAN_MSG_DETAIL_A, 2, 0, {0x11}}), record({DUALCAN_MSG_DETAIL_B, 2, 0, {0x22}}),
              record({DUALCAN_MSG_DETAIL_A, 1, 0, {0x33}})})},
        {"dropped_bad_markers",
         cat({header(other), marked(0x123, 12, true, true, true), marked(0x123, 12, false, false, true)})},
        {"dropped_info_bit7",
         cat({plain, record({0x123, 1, 5, {}, 0x88}), record({DUALCAN_MSG_TIME_BASE, 1, 0, {1}, 0x88})})},
        {"partial_trailing_record", cat({plain, record({0x1, 1, 1}), record({0x2, 2, 2}), Bytes(7, 0x55)})},
        {"scheme6_data_and_messages",
         cat({header(scheme6), record({0x10, 1, 10}), record({DUALCAN_MSG_STATUS, 1, 50}), record({DUALCAN_MSG_STATUS, 2, 60}),
              record({0x11, 2, 20})})},
        {"scheme_other_whole_seconds",
         cat({header(otherWhole), record({0x7FF, 2, 2000000}), record({0x7FE, 1, 12})})},
        {"filter_code_mask_standard_123",
         cat({header(codeMaskStandard), record({0x123, 1}), record({0x123, 2, 0, {}, 0x10}), record({0x124, 1})})},
        {"filter_code_mask_extended_123",
         cat({header(codeMaskExtended), record({EXT | 0x123, 1}), record({EXT | 0x123, 1, 0, {}, 0x10})})},
        {"filter_range_standard_100_1ff",
         cat({header(range), record({0x100, 1}), record({0x200, 2}), record({EXT | 0x150, 1})})},
        {"read_count_claims_8192", cat({header(claims), repeat(record({0x321, 1}), 4)})},
        {"full_read_256_records", full},
        {"two_reads_300_records", twoReads},
        {"ring_overflow_2100_records", cat({plain, repeat(record({0x7FF, 1, 1}), 2100)})},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::vector<Seed> all = seeds();
    for (const Seed& seed : all) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        // The directory must exist already, since fopen does not create it; seeds written before a
        // failure stay in place.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // Output is buffered, so a full disk may show up only when fclose flushes; its result
        // therefore counts as part of the write.
        if (f == nullptr || std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f) != seed.bytes.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%zu seeds in %s\n", all.size(), argv[1]);
    return 0;
}
