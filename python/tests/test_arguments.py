"""Bus arguments as python-can and its programs pass them, and the stamp clock."""

import can
import pytest

from can_dualcan import settings
from can_dualcan.stamps import WRAP_US, StampClock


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


@pytest.mark.parametrize(
    "name, batches, expected_offsets_us",
    [
        # (stamps of a read, host monotonic seconds after it), offsets from the first frame
        ("steady", [([100], 10.0), ([600, 1100], 10.001)], [0, 500, 1000]),
        ("wrap inside a read", [([WRAP_US - 10, 5], 10.0)], [0, 15]),
        ("wrap between reads", [([WRAP_US - 10], 10.0), ([20], 10.0001)], [0, 30]),
        # Silent for 150 minutes (2.095 wraps): the host clock adds the 2 whole wraps.
        ("long silence", [([1000], 10.0), ([1000 + 9_000_000_000 - 2 * WRAP_US], 10.0 + 9000.0)], [0, 9_000_000_000]),
        # Silent for one wrap and 10 ms: the raw stamp alone says 10 ms.
        ("one whole wrap", [([1000], 10.0), ([11_000], 10.0 + (WRAP_US + 10_000) * US)], [0, WRAP_US + 10_000]),
        # Half a wrap of silence is still told by the stamps alone.
        ("half a wrap", [([0], 10.0), ([WRAP_US // 2 - 1], 10.0 + 1.5 * (WRAP_US // 2) * US)], [0, WRAP_US // 2 - 1]),
    ],
)
def test_unwrapping(name, batches, expected_offsets_us):
    clock = StampClock()
    times = []
    for stamps, mono in batches:
        times += clock.map_batch(stamps, mono_now=mono, epoch_now=mono + 1_000_000.0)
    assert [round((t - times[0]) / US) for t in times] == expected_offsets_us
    assert times == sorted(times)
