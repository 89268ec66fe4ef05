"""Bus arguments as python-can and its programs pass them, and the stamp clock."""

import pathlib
import re

import can
import pytest

from can_dualcan import library, settings
from can_dualcan.stamps import StampClock


@pytest.mark.parametrize(
    "channel, expected",
    [("can0", (0, 0, 0)), ("can3", (3, 1, 1)), ("can31", (31, 15, 1)), (2, (2, 1, 0)), ("2", (2, 1, 0))],
)
def test_channel_names(channel, expected):
    assert settings.parse_channel(channel) == expected


@pytest.mark.parametrize("channel", ["can32", "can01", "vcan0", "can", "can-1", 32, -1, True, None, 1.0])
def test_bad_channels(channel):
    with pytest.raises(ValueError, match="can0 .. can31"):
        settings.parse_channel(channel)


@pytest.mark.parametrize(
    "kwargs, key",
    [
        ({}, 0x001C),  # 500 kbit/s when nothing is said
        ({"bitrate": 1000000}, 0x0014),
        ({"bitrate": "250000"}, 0x011C),  # from a configuration file
        ({"bitrate": 5000}, 0xBFFF),
        ({"btr0": 0x12, "btr1": 0x34}, 0x1234),
        ({"btr0": "0x03", "btr1": "28"}, 0x031C),
        # can.BitTiming in the forms python-can 4.1 takes: registers alone, or
        # the adapter's clock with the bit rate or prescaler and the segments.
        ({"timing": can.BitTiming(btr0=0x01, btr1=0x1C)}, 0x011C),
        ({"timing": can.BitTiming(btr0=0x01, btr1=0x1C, bitrate=250000)}, 0x011C),
        ({"timing": can.BitTiming(f_clock=8000000, bitrate=1000000, tseg1=5, tseg2=2, sjw=1)}, 0x0014),
        ({"timing": can.BitTiming(f_clock=8000000, brp=4, tseg1=12, tseg2=3, sjw=1)}, 0x032B),
        ({"timing": can.BitTiming(f_clock=8000000, bitrate=125000, tseg1=13, tseg2=2, sjw=2, nof_samples=3)}, 0x439C),
        # A bit rate beside a timing agrees with it, within the table's 675k.
        ({"timing": can.BitTiming(btr0=0x80, btr1=0xB6), "bitrate": 675000}, 0x80B6),
    ],
)
def test_timing_keys(kwargs, key):
    assert settings.timing_key(**kwargs) == key


def test_bit_rates_are_the_protocol_timing_table():
    header = pathlib.Path(__file__).resolve().parents[2] / "protocol" / "timing_table.h"
    text = header.read_text()
    rows = re.findall(r"ROW\((\d+), (0x[0-9A-Fa-f]+), 0x[0-9A-Fa-f]+, (\d+), \d+\)", text)
    assert len(rows) == int(re.search(r"#define DUALCAN_TIMING_ROWS (\d+)u", text).group(1))
    table = {int(rate): int(key, 16) for _, key, rate in rows}
    assert settings.BIT_RATES == table
    assert list(settings.BIT_RATES) == list(table), "fastest first, as the tool lists them"


def test_can_clock_is_the_adapter_boards():
    header = pathlib.Path(__file__).resolve().parents[2] / "protocol" / "adapter_board.h"
    clock = re.search(r"#define DUALCAN_CAN_CLOCK_HZ (\d+)u", header.read_text())
    assert clock and settings.CAN_CLOCK_HZ == int(clock.group(1))


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"bitrate": 123456}, "use one of 1000000, 800000, 675000, 500000,"),
        ({"bitrate": "fast"}, "must be a number"),
        ({"btr0": 0x12}, "go together"),
        ({"btr0": 0x100, "btr1": 0}, "are bytes"),
        ({"bitrate": 500000, "btr0": 0, "btr1": 0x1C}, "not both"),
    ],
)
def test_bad_timing(kwargs, message):
    with pytest.raises(ValueError, match=message):
        settings.timing_key(**kwargs)


@pytest.mark.parametrize(
    "value, expected",
    [(True, True), ("True", True), ("true", True), ("1", True), (1, True), (False, False), ("false", False), (0, False)],
)
def test_flags_as_the_programs_pass_them(value, expected):
    assert settings.parse_flag(value, "simulate") is expected


def test_bad_flag():
    with pytest.raises(ValueError, match="simulate must be true or false"):
        settings.parse_flag("maybe", "simulate")


US = 1e-6


def test_first_batch_maps_its_newest_frame_onto_host_time():
    clock = StampClock()
    times = clock.map_batch([1_000_000, 1_250_000], mono_now=50.0, epoch_now=1_700_000_000.0)
    assert times == pytest.approx([1_700_000_000.0 - 0.25, 1_700_000_000.0], abs=US)


def stamp_sequences():
    """tests/data/stamp_sequences.txt, which the tool's tests read too."""
    table = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "stamp_sequences.txt"
    cases = {}
    for line in table.read_text().splitlines():
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "case":
            reads = cases.setdefault(words[1], [])
            continue
        assert words[0] == "read" and words[2] == ":", line
        arrow = words.index("->")
        numbers = [int(w, 0) for w in words[3:arrow]], [int(w, 0) for w in words[arrow + 1 :]]
        reads.append((int(words[1]), *numbers))
    return cases


STAMP_SEQUENCES = stamp_sequences()


@pytest.mark.parametrize("name, reads", STAMP_SEQUENCES.items(), ids=list(STAMP_SEQUENCES))
def test_the_shared_stamp_sequences(name, reads):
    clock = StampClock()
    for host_us, stamps, expected_us in reads:
        # Epoch 1000 s ahead of the monotonic clock: the times keep that offset.
        times = clock.map_batch(stamps, mono_now=host_us / 1e6, epoch_now=host_us / 1e6 + 1000.0)
        assert [round((t - 1000.0) * 1e6) for t in times] == expected_us, (name, host_us)


def test_constants_mirror_the_public_header():
    header = pathlib.Path(__file__).resolve().parents[2] / "include" / "dualcan.h"
    number = r"\(?(-?(?:0x[0-9A-Fa-f]+|[0-9]+))u?\)?"
    defines = re.findall(r"^#define\s+(\w+)\s+" + number + r"\s*(?:/\*.*)?$", header.read_text(), re.M)
    values = {name.removeprefix("DUALCAN_"): int(text, 0) for name, text in defines}
    assert len(values) > 30, "the header's constants were not found"
    assert {name: getattr(library, name, None) for name in values} == values
