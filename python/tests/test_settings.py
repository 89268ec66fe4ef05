"""can.Bus settings as python-can hands them to the interface, each with what
another process on the simulated bus sees of it, and what the bus receives."""

import json
import subprocess
import sys
import time

import can
import pytest

from test_bus import HERE, child_env, read_line

OURS = (0x123, b"\x11\x22\x33")
THEIRS = (0x456, b"\xaa\xbb")


def timing(**kwargs):
    return can.BitTiming(f_clock=8000000, **kwargs)


PASSIVE, ACTIVE = can.BusState.PASSIVE, can.BusState.ACTIVE
SETTINGS = [
    # (name, can.Bus arguments, state set once open, the peer's bit rate,
    #  the peer hears our frame, what our recv() returns after we and the peer sent)
    ("bitrate", {"bitrate": 250000}, None, 250000, True, ["theirs"]),
    ("default rate", {}, None, 500000, True, ["theirs"]),
    ("timing of a table rate", {"timing": timing(bitrate=250000, tseg1=13, tseg2=2, sjw=1)}, None, 250000, True, ["theirs"]),
    ("timing off the table", {"timing": timing(brp=4, tseg1=12, tseg2=3, sjw=1)}, None, 125000, True, ["theirs"]),
    ("btr0 and btr1 made a timing", {"bitrate": 250000, "btr0": 0x01, "btr1": 0x1C}, None, 250000, True, ["theirs"]),
    ("listen only", {"bitrate": 250000, "listen_only": True}, None, 250000, False, ["theirs"]),
    ("state passive when opened", {"bitrate": 250000, "state": PASSIVE}, None, 250000, False, ["theirs"]),
    ("state set passive", {"bitrate": 250000}, PASSIVE, 250000, False, ["theirs"]),
    ("state set active", {"bitrate": 250000, "listen_only": True}, ACTIVE, 250000, True, ["theirs"]),
    ("own messages", {"bitrate": 250000, "receive_own_messages": True}, None, 250000, True, ["ours", "theirs"]),
    ("own messages, listening", {"receive_own_messages": True}, PASSIVE, 500000, False, ["theirs"]),
    ("error frames at another rate", {"bitrate": 500000}, None, 250000, False, ["error"]),
    ("error frames off", {"bitrate": 500000, "error_frames": False}, None, 250000, False, []),
]


@pytest.fixture
def python_can_knows_dualcan(monkeypatch):
    """can.Bus(interface="dualcan") as the installed package's entry point makes it."""
    monkeypatch.setitem(can.interfaces.BACKENDS, "dualcan", ("can_dualcan", "DualcanBus"))
    monkeypatch.setattr(can.util, "VALID_INTERFACES", can.util.VALID_INTERFACES | {"dualcan"})


def kind(msg):
    if msg.is_error_frame:
        return "error"
    frame = (msg.arbitration_id, bytes(msg.data))
    assert frame in (OURS, THEIRS), msg
    assert msg.is_rx == (frame == THEIRS), msg
    return "theirs" if frame == THEIRS else "ours"


@pytest.mark.parametrize("name, kwargs, state, rate, heard, received", SETTINGS, ids=[s[0] for s in SETTINGS])
def test_settings_as_another_process_sees_them(bus_name, python_can_knows_dualcan, name, kwargs, state, rate, heard, received):
    bus = can.Bus(interface="dualcan", channel="can2", simulate=True, **kwargs)
    peer = None
    try:
        if state is not None:
            bus.state = state
        # The state reads back as set, or as opened.
        listening = PASSIVE if kwargs.get("listen_only") else ACTIVE
        assert bus.state == (state or kwargs.get("state") or listening)
        peer = subprocess.Popen([sys.executable, str(HERE / "peer.py"), "can0", str(rate), str(int(heard))],
                                stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=child_env())
        assert read_line(peer.stdout, 10).strip() == "ready", peer.stderr.read()
        bus.send(can.Message(arbitration_id=OURS[0], data=OURS[1], is_extended_id=False))
        out, err = peer.communicate("send\n", timeout=20)
        assert peer.returncode == 0, err
        peer_got = [(i, bytes.fromhex(d)) for i, d in json.loads(out)]
        assert peer_got == ([OURS] if heard else [])
        got = []

        def take(msg):
            assert msg.channel == "can2", msg
            if not (got and got[-1] == "error" == kind(msg)):  # a change or two of the error state
                got.append(kind(msg))

        # What is expected, however long it takes on a busy machine; then
        # anything more within 0.4 s.
        deadline = time.monotonic() + 30
        while len(got) < len(received) and (msg := bus.recv(timeout=max(deadline - time.monotonic(), 0))) is not None:
            take(msg)
        while (msg := bus.recv(timeout=0.4)) is not None:
            take(msg)
        assert got == received
    finally:
        bus.shutdown()
        if peer is not None and peer.poll() is None:
            peer.kill()
            peer.wait()


@pytest.mark.parametrize("kwargs, message", [
    ({"timing": can.BitTiming(f_clock=16000000, bitrate=500000, tseg1=13, tseg2=2, sjw=1)},
     "timing is for a 16000000 Hz CAN clock; the adapter's is 8000000 Hz"),
    ({"timing": can.BitTiming(bitrate=250000)}, "gives no BTR0/BTR1 registers"),
    ({"bitrate": 500000, "btr0": 0x01, "btr1": 0x1C}, "give 250000 bit/s at the adapter's 8000000 Hz CAN clock, not 500000"),
    ({"bitrate": 500000, "timing": can.BitTiming(f_clock=8000000, brp=2, tseg1=13, tseg2=2, sjw=1)}, "not 500000"),
    ({"state": can.BusState.ERROR}, "ACTIVE .* or PASSIVE .*, not <BusState.ERROR"),
    ({"state": ACTIVE, "listen_only": True}, "listen_only=True is state PASSIVE"),
])
def test_settings_refused(bus_name, python_can_knows_dualcan, kwargs, message):
    with pytest.raises(ValueError, match=message):
        can.Bus(interface="dualcan", channel="can2", simulate=True, **kwargs)

