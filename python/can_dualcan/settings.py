"""Bus arguments as python-can and its programs hand them over, turned into
what the adapter takes: channel numbers, timing keys, the code/mask filter."""

import re

import can

from .library import CHANNELS_PER_DEVICE, MAX_DEVICES

# Bit rate -> timing key (timingHigh * 256 + timingLow): the rows of
# protocol/timing_table.h, which a test compares with this copy.
BIT_RATES = {
    1000000: 0x0014,
    800000: 0x0016,
    675000: 0x80B6,
    500000: 0x001C,
    400000: 0x80FA,
    250000: 0x011C,
    200000: 0x81FA,
    125000: 0x031C,
    100000: 0x041C,
    80000: 0x83FF,
    50000: 0x091C,
    40000: 0x87FF,
    20000: 0x181C,
    10000: 0x311C,
    5000: 0xBFFF,
}
DEFAULT_BIT_RATE = 500000
# The controller counts its time quanta from half its 16 MHz oscillator
# (protocol/adapter_board.h, which a test compares with this copy).
CAN_CLOCK_HZ = 8000000
# A timing's own bit rate may differ this much from the rate its registers
# give at the adapter's clock (the 675k row's registers give 666,667 bit/s).
RATE_TOLERANCE = 0.02
LAST_CHANNEL = MAX_DEVICES * CHANNELS_PER_DEVICE - 1

STANDARD_ID_MASK = 0x7FF
EXTENDED_ID_MASK = 0x1FFFFFFF


def parse_channel(channel):
    """"can0".."can31", an int, or its digits -> (number, device, channel index)."""
    number = None
    if isinstance(channel, bool):
        number = None
    elif isinstance(channel, int):
        number = channel
    elif isinstance(channel, str):
        text = channel.strip()
        match = re.fullmatch(r"(?:can)?(0|[1-9][0-9]?)", text)
        if match:
            number = int(match.group(1))
    if number is None or not 0 <= number <= LAST_CHANNEL:
        raise ValueError(f"dualcan: channel {channel!r} is not one of can0 .. can{LAST_CHANNEL} (or 0 .. {LAST_CHANNEL})")
    return number, number // CHANNELS_PER_DEVICE, number % CHANNELS_PER_DEVICE


def channel_name(number):
    return f"can{number}"


def _integer(value, what):
    if isinstance(value, bool):
        raise ValueError(f"dualcan: {what} must be a number, not {value!r}")
    if isinstance(value, int):
        return value
    if isinstance(value, str):
        try:
            return int(value.strip(), 0)
        except ValueError:
            pass
    raise ValueError(f"dualcan: {what} must be a number, not {value!r}")


def allowed_bit_rates():
    return ", ".join(str(rate) for rate in BIT_RATES)


def timing_key(bitrate=None, btr0=None, btr1=None, timing=None):
    """The 16-bit timing key: of a can.BitTiming when one is given (it says
    more than a bit rate beside it), else of btr0/btr1 or of a bit rate of the table."""
    if timing is not None:
        if btr0 is not None or btr1 is not None:
            raise ValueError("dualcan: give either timing or btr0 and btr1, not both")
        key = timing_key_of(timing)
        check_rate(key, bitrate)  # python-can 4.1 hands a configuration's bit rate over beside its timing
        return key
    if btr0 is not None or btr1 is not None:
        if bitrate is not None:
            raise ValueError("dualcan: give either bitrate or btr0 and btr1, not both")
        if btr0 is None or btr1 is None:
            raise ValueError("dualcan: btr0 and btr1 go together")
        high, low = _integer(btr0, "btr0"), _integer(btr1, "btr1")
        if not (0 <= high <= 0xFF and 0 <= low <= 0xFF):
            raise ValueError(f"dualcan: btr0 and btr1 are bytes, not {btr0!r} and {btr1!r}")
        return high << 8 | low
    rate = DEFAULT_BIT_RATE if bitrate is None else _integer(bitrate, "bitrate")
    if rate not in BIT_RATES:
        raise ValueError(f"dualcan: no timing for bit rate {bitrate!r}; use one of {allowed_bit_rates()} (bit/s)")
    return BIT_RATES[rate]


def _registers_rate(key):
    """The bit rate a key's BTR0/BTR1 registers give at the adapter's clock."""
    prescaler = ((key >> 8) & 0x3F) + 1
    quanta = 1 + (key & 0x0F) + 1 + ((key >> 4) & 0x07) + 1
    return CAN_CLOCK_HZ / (prescaler * quanta)


def check_rate(key, rate):
    """A ValueError unless the key's registers give about that bit rate (None: any)."""
    actual = _registers_rate(key)
    if rate and abs(_integer(rate, "bitrate") - actual) > RATE_TOLERANCE * actual:
        raise ValueError(
            f"dualcan: btr0 0x{key >> 8:02X} and btr1 0x{key & 0xFF:02X} give {actual:.0f} bit/s "
            f"at the adapter's {CAN_CLOCK_HZ} Hz CAN clock, not {rate}"
        )


def _known(timing, attribute):
    """A BitTiming attribute, or None where python-can 4.1 says it was not given."""
    try:
        return getattr(timing, attribute)
    except ValueError:
        return None


def timing_key_of(timing):
    """The timing key of a can.BitTiming: its BTR0/BTR1 registers, for the
    adapter's 8 MHz CAN clock. python-can 4.1 allows a timing of registers
    alone, without a clock; later versions always carry one."""
    fd_timing = getattr(can, "BitTimingFd", None)
    if (fd_timing is not None and isinstance(timing, fd_timing)) or hasattr(timing, "data_bitrate"):
        raise ValueError("dualcan: CAN FD frames are not supported by this adapter: no CAN FD timing (can.BitTimingFd)")
    clock = _known(timing, "f_clock")
    if clock is not None and clock != CAN_CLOCK_HZ:
        raise ValueError(
            f"dualcan: the timing is for a {clock} Hz CAN clock; the adapter's is {CAN_CLOCK_HZ} Hz "
            f"(16 MHz oscillator): give f_clock={CAN_CLOCK_HZ}"
        )
    try:
        key = timing.btr0 << 8 | timing.btr1
    except ValueError as e:
        raise ValueError(
            f"dualcan: the timing {timing!r} gives no BTR0/BTR1 registers ({e}); give f_clock={CAN_CLOCK_HZ} "
            "with the bit rate or prescaler and the segments, or btr0 and btr1"
        ) from None
    if clock is None:
        # Registers without a clock: a bit rate given beside them must be theirs.
        check_rate(key, _known(timing, "bitrate"))
    return key


def describe_timing(key):
    for rate, k in BIT_RATES.items():
        if k == key:
            return f"{rate} bit/s"
    return f"btr 0x{key:04X} ({_registers_rate(key):.0f} bit/s)"


def parse_flag(value, what):
    """True, False, and the strings and numbers the python-can programs pass for them."""
    if isinstance(value, bool):
        return value
    if isinstance(value, int) and value in (0, 1):
        return bool(value)
    if isinstance(value, str):
        text = value.strip().lower()
        if text in ("1", "true", "yes", "on"):
            return True
        if text in ("0", "false", "no", "off", ""):
            return False
    raise ValueError(f"dualcan: {what} must be true or false, not {value!r}")


class AdapterFilter:
    """A code/mask setting of the adapter's filter, and the frame format it is exact for."""

    def __init__(self, code, mask, extended):
        self.code = code
        self.mask = mask
        self.extended = extended

    def __repr__(self):
        return f"AdapterFilter(code=0x{self.code:08X}, mask=0x{self.mask:08X}, extended={self.extended})"


def adapter_filter(filters):
    """The code/mask setting that passes exactly the frames of the filters'
    format that python-can would pass, or None when the filters need python-can.

    The adapter matches one code/mask on the identifier of both formats at
    once (a standard identifier in bits 21..31, an extended one in bits 3..31),
    so it is exact for one entry that names its format; frames of the other
    format are dropped by the bus on receive."""
    if not filters or len(filters) != 1 or "extended" not in filters[0]:
        return None
    entry = filters[0]
    extended = bool(entry["extended"])
    width, shift = (EXTENDED_ID_MASK, 3) if extended else (STANDARD_ID_MASK, 21)
    can_id, can_mask = entry["can_id"], entry["can_mask"]
    if can_id & can_mask & ~width:
        return None  # no identifier of that width matches: left to python-can
    mask = can_mask & width
    code = (can_id & mask) << shift
    # A 1 in the adapter's mask makes a bit irrelevant: every bit outside the
    # identifier, the remote flag included, as python-can ignores it too.
    return AdapterFilter(code, ~(mask << shift) & 0xFFFFFFFF, extended)
