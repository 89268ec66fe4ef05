#!/usr/bin/env python3
"""Writes the seed inputs of uplink_fuzz into corpus/uplink/, one file per
kind of record or setting; the layout is described in uplink_fuzz.cpp."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "uplink")

MSG_IDENTITY_LOW, MSG_IDENTITY_HIGH, MSG_STATE = 0x40000086, 0x40000087, 0x4000008B
MSG_STATUS, MSG_TIME_BASE = 0x40000101, 0x40002000
MSG_DETAIL_A, MSG_DETAIL_B = 0x40001009, 0x4000100A
EXT = 0x20000000
SCHEME_5, SCHEME_6, SCHEME_OTHER = 0, 1, 2


def header(scheme=SCHEME_5, range0=False, range1=False, mode=0, ext_format=0, claimed=None,
           code=0, mask=0, first=0, last=0, clock=0):
    flags = int(range0) | int(range1) << 1 | mode << 2 | ext_format << 4 | (0x40 if claimed else 0)
    return struct.pack("<BBIIIIHQ", scheme, flags, code, mask, first, last, claimed or 0, clock)


def record(word, channel=1, t=0, data=b"", info=8, markers=None):
    m = markers or ((0, 1, 1) if channel == 1 else (1, 0, 1))
    tb = [(t >> s & 0x7F) | (0x80 if bit else 0) for s, bit in zip((0, 7, 14), m)]
    return struct.pack("<IB8s", word, info, data.ljust(8, b"\0")) + bytes(tb)


def time_base(hours, micros, channel=1, t=0):
    return record(MSG_TIME_BASE, channel, t, struct.pack("<II", hours, micros))


SEEDS = {
    "data_channel1_standard": header() + record(0x123, 1, 10, b"\1\2\3\4\5\6\7\x08"),
    "data_channel2_extended_remote": header() + record(EXT | 0x1ABCDEF, 2, 2097151, info=0x10),
    "msg_time_base_channel1": header(SCHEME_6) + time_base(2, 5) + record(0x100, 1, 10),
    "msg_time_base_word_channel2": header(clock=500) + time_base(1, 0, channel=2, t=7),
    "msg_identity_state_answer": header() + record(MSG_IDENTITY_LOW, 1, 0, b"SIMX1\x006\x02")
    + record(MSG_IDENTITY_HIGH, 1, 0, b"00000042") + record(MSG_STATE, 1, 0, b"\0\3"),
    "msg_status_both_channels": header() + record(MSG_STATUS, 1, 0, b"\x80\0\5\6\0\x20\0\0")
    + record(MSG_STATUS, 2, 0, b"\xff\xff\1\2\3\4\5\6"),
    "msg_detail_a_b_channel2": header() + record(MSG_DETAIL_A, 2, 0, b"\x11")
    + record(MSG_DETAIL_B, 2, 0, b"\x22") + record(MSG_DETAIL_A, 1, 0, b"\x33"),
    "dropped_bad_markers": header(SCHEME_OTHER, clock=2345678)
    + record(0x123, t=12, markers=(1, 1, 1)) + record(0x123, t=12, markers=(0, 0, 1)),
    "dropped_info_bit7": header() + record(0x123, 1, 5, info=0x88) + record(MSG_TIME_BASE, 1, 0, b"\1", info=0x88),
    "partial_trailing_record": header() + record(0x1, 1, 1) + record(0x2, 2, 2) + b"\x55" * 7,
    "scheme6_data_and_messages": header(SCHEME_6) + record(0x10, 1, 10) + record(MSG_STATUS, 1, 50)
    + record(MSG_STATUS, 2, 60) + record(0x11, 2, 20),
    "scheme_other_whole_seconds": header(SCHEME_OTHER, clock=5000000) + record(0x7FF, 2, 2000000)
    + record(0x7FE, 1, 12),
    "filter_code_mask_standard_123": header(mode=1, code=0x24600000, mask=0x001FFFFF)
    + record(0x123, 1) + record(0x123, 2, info=0x10) + record(0x124, 1),
    "filter_code_mask_extended_123": header(mode=1, code=0x918, mask=3)
    + record(EXT | 0x123, 1) + record(EXT | 0x123, 1, info=0x10),
    "filter_range_standard_100_1ff": header(range0=True, range1=True, first=0x100, last=0x1FF)
    + record(0x100, 1) + record(0x200, 2) + record(EXT | 0x150, 1),
    "read_count_claims_8192": header(claimed=8192) + record(0x321, 1) * 4,
    "full_read_256_records": header(SCHEME_6) + b"".join(record(k, 1 + k % 2, k) for k in range(256)),
    "two_reads_300_records": header() + b"".join(record(0x400 + k, 1, k) for k in range(300)),
    "ring_overflow_2100_records": header() + record(0x7FF, 1, 1) * 2100,
}

if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print(f"{len(SEEDS)} seeds in {OUT}")
