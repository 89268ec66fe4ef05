"""Error frames: the interface's against the tool's for a table of error
states, and as a channel at the wrong bit rate gets them on the simulated bus."""

import itertools
import os
import subprocess
import time

import can
import pytest

from can_dualcan import error_frames
from can_dualcan.library import ERR_NOT_OPEN

ERROR_FLAG = 0x20000000
OVERRUN, WARNING, PASSIVE, BUS_ERROR = 0x80, 0x02, 0x01, 0x10
# Error codes (the four status bits in all combinations, beside bits the
# frames ignore) and (receive, transmit) counters around the limits.
CODES = [sum(bits) for n in range(5) for bits in itertools.combinations((OVERRUN, WARNING, PASSIVE, BUS_ERROR), n)]
CODES += [0x04 | WARNING, ERR_NOT_OPEN | BUS_ERROR]
COUNTERS = [(0, 0), (95, 0), (96, 0), (0, 96), (128, 3), (3, 128), (200, 130), (0, 255)]
STATES = [(code, rx, tx) for code in CODES for rx, tx in COUNTERS]


def python_frame(before, now):
    """The interface's error frame as the tool prints it: flag and classes, data bytes."""
    classes, data = error_frames.error_frame(
        error_frames.error_state(before[0], (0, before[1], before[2], 0)),
        error_frames.error_state(now[0], (0, now[1], now[2], 0)),
    )
    return f"{ERROR_FLAG | classes:08X} " + " ".join(f"{b:02X}" for b in data)


def test_the_same_error_frames_as_the_tool():
    table = os.environ.get("DUALCAN_ERROR_FRAME_TABLE", "")
    if not os.access(table, os.X_OK):
        pytest.skip(f"the tool's error frame table is not built ({table!r})")
    changes = [(b, n) for b in STATES for n in STATES if b != n]
    lines = "".join(f"{b[0]} {b[1]} {b[2]} {n[0]} {n[1]} {n[2]}\n" for b, n in changes)
    done = subprocess.run([table], input=lines, capture_output=True, text=True, timeout=60, check=True)
    tool = done.stdout.splitlines()
    assert len(tool) == len(changes)
    differ = [(b, n, t, python_frame(b, n)) for (b, n), t in zip(changes, tool) if t != python_frame(b, n)]
    assert not differ, f"{len(differ)} of {len(changes)} differ, first (before, now, tool, python): {differ[:3]}"


@pytest.mark.parametrize("before, now, expected", [
    # A lone sender's bus error: no acknowledgement, transmit counter 8.
    ((0, 0, 0), (BUS_ERROR, 0, 8), "200002A0 00 00 00 00 00 00 08 00"),
    # Noise at another bit rate: receive warning at 100 errors.
    ((0, 0, 0), (BUS_ERROR | WARNING, 100, 0), "20000284 00 04 00 00 00 00 00 64"),
    # Both limits passed at once by the transmitter, frames lost too.
    ((BUS_ERROR, 0, 0), (WARNING | PASSIVE | OVERRUN, 0, 130), "20000204 00 29 00 00 00 00 82 00"),
    ((WARNING | PASSIVE, 0, 130), (0, 0, 0), "20000204 00 40 00 00 00 00 00 00"),
])
def test_error_frame_bytes(before, now, expected):
    assert python_frame(before, now) == expected


def test_a_channel_at_the_wrong_bit_rate_gets_error_frames(bus_name, open_buses):
    noisy = open_buses("can2", bitrate=250000)
    quiet = open_buses("can3", bitrate=250000, error_frames=False)
    sender = open_buses("can0", bitrate=500000, error_frames=False)
    message = can.Message(arbitration_id=0x123, data=b"\x01\x02", is_extended_id=False)
    for _ in range(150):  # noise to the 250 kbit/s channels: a receive error each
        sender.send(message)
        time.sleep(0.002)
    got = []
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not (got and got[-1].data[7] == 128):
        msg = noisy.recv(timeout=0.5)
        if msg is not None:
            got.append(msg)
    assert got and all(m.is_error_frame and m.channel == "can2" and m.dlc == 8 for m in got), got
    assert all(m.arbitration_id & error_frames.CLASS_COUNTERS and m.data[6] == 0 for m in got)
    assert any(m.arbitration_id & error_frames.CLASS_BUS_ERROR for m in got)
    assert not any(m.arbitration_id & error_frames.CLASS_NO_ACK for m in got)  # nothing was sent here
    states = [m.data[1] for m in got]
    assert any(s & error_frames.RX_WARNING for s in states) and any(s & error_frames.RX_PASSIVE for s in states)
    assert got[-1].data[7] == 128, got  # the receive counter at error passive
    receive_counts = [m.data[7] for m in got]
    assert receive_counts == sorted(receive_counts)
    assert quiet.recv(timeout=0.3) is None
