"""DualcanBus on the simulated adapter: frames between processes, filters,
errors, shutdown, state."""

import asyncio
import ctypes
import gc
import json
import os
import select
import subprocess
import sys
import threading
import time
from pathlib import Path

import can
import pytest

from can_dualcan import DualcanBus
from can_dualcan.library import DEVICE_TYPE
from conftest import SOURCE, frame_of

HERE = Path(__file__).resolve().parent


def child_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(SOURCE / "python"), str(HERE), env.get("PYTHONPATH", "")])
    return env


def read_line(stream, seconds):
    """The next line a child writes to stream, or an assertion after seconds."""
    ready, _, _ = select.select([stream], [], [], seconds)
    assert ready, f"no output within {seconds} s"
    return stream.readline()


def start_receiver(channel, count, mode="recv"):
    proc = subprocess.Popen(
        [sys.executable, str(HERE / "receiver.py"), channel, str(count), mode],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=child_env(),
    )
    line = read_line(proc.stdout, 10)
    assert line.strip() == "ready", line + proc.stderr.read()
    return proc


FRAMES = [
    # (id, extended, remote, dlc, data)
    (0x123, False, False, 3, b"\x01\x02\x03"),
    (0x7FF, False, False, 8, bytes(range(0xF0, 0xF8))),
    (0x000, False, False, 0, b""),
    (0x1ABCDEF0, True, False, 8, b"\x11\x22\x33\x44\x55\x66\x77\x88"),
    (0x00000001, True, False, 1, b"\x5a"),
    (0x456, False, True, 3, b""),
    (0x1FFFFFFF, True, True, 0, b""),
]


def message(frame):
    ident, extended, remote, dlc, data = frame
    return can.Message(arbitration_id=ident, is_extended_id=extended, is_remote_frame=remote, dlc=dlc, data=data)


@pytest.mark.parametrize("mode", ["recv", "notifier"])
def test_frames_cross_processes_exactly_with_host_time_stamps(bus_name, open_buses, mode):
    receiver = start_receiver("can2", len(FRAMES), mode)
    sender = open_buses("can0")
    sent = []
    for frame in FRAMES:
        sent.append(time.time())
        sender.send(message(frame))
        time.sleep(0.02)
    out, err = receiver.communicate(timeout=20)
    got = [json.loads(line) for line in out.splitlines()]
    assert [(g["id"], g["extended"], g["remote"], g["dlc"], bytes.fromhex(g["data"])) for g in got] == FRAMES, err
    # When it was on the bus: after its send, before it was taken (the
    # session's first frames are held a few tens of milliseconds).
    for g, at in zip(got, sent):
        assert at - 0.002 <= g["timestamp"] <= g["host"], g
        assert g["timestamp"] - at < 0.05, g
        assert g["channel"] == "can2"
    stamps = [g["timestamp"] for g in got]
    assert stamps == sorted(stamps)


def test_send_refuses_what_the_adapter_cannot_carry(bus_name, open_buses):
    bus = open_buses("can0")
    cases = [
        (can.Message(arbitration_id=1, is_fd=True, data=b"\x00" * 12), "CAN FD"),
        (can.Message(arbitration_id=1, is_error_frame=True), "error frames"),
        (can.Message(arbitration_id=0x800, is_extended_id=False), r"standard identifier above 7FF \(0x800\)"),
        (can.Message(arbitration_id=0x20000000, is_extended_id=True), "extended identifier above 1FFFFFFF"),
        (can.Message(arbitration_id=1, data=b"\x00" * 9, is_extended_id=False), r"more than 8 data bytes \(9\)"),
        (can.Message(arbitration_id=1, dlc=2, data=b"\x00" * 3, check=False), "3 data bytes behind a data length code of 2"),
    ]
    for msg, text in cases:
        with pytest.raises(ValueError, match=text):
            bus.send(msg)


def recv_all(bus, expected, quiet=0.3):
    """The expected number of frames however long they take (30 s at most),
    then any more that come within quiet seconds."""
    got = []
    deadline = time.monotonic() + 30
    while len(got) < expected and (msg := bus.recv(timeout=max(deadline - time.monotonic(), 0))) is not None:
        got.append(frame_of(msg))
    while (msg := bus.recv(timeout=quiet)) is not None:
        got.append(frame_of(msg))
    return got


MIXED = [
    (0x120, False, False, 1, b"\x01"),
    (0x123, False, False, 1, b"\x02"),
    (0x123, False, True, 2, b""),
    (0x223, False, False, 1, b"\x03"),
    (0x123, True, False, 1, b"\x04"),  # extended 0x123: same number, other format
    (0x1ABCD123, True, False, 1, b"\x05"),
    (0x1ABCD123, True, True, 0, b""),
    (0x246, False, False, 1, b"\x06"),
    (0x246 << 18, True, False, 1, b"\x07"),  # extended id with bits 18..28 equal to standard 0x246
]


def python_can_matches(filters, frame):
    """python-can's filter rule, written out: what a user must see."""
    if not filters:
        return True
    ident, extended = frame[0], frame[1]
    for f in filters:
        if "extended" in f and f["extended"] != extended:
            continue
        if (ident ^ f["can_id"]) & f["can_mask"] == 0:
            return True
    return False


FILTER_CASES = [
    # (name, filters, the adapter's filter does the work)
    ("standard exact", [{"can_id": 0x123, "can_mask": 0x7FF, "extended": False}], True),
    ("standard masked", [{"can_id": 0x120, "can_mask": 0x7F0, "extended": False}], True),
    ("standard id seen in extended bits", [{"can_id": 0x246, "can_mask": 0x7FF, "extended": False}], True),
    ("extended exact", [{"can_id": 0x1ABCD123, "can_mask": 0x1FFFFFFF, "extended": True}], True),
    ("extended low bits", [{"can_id": 0x123, "can_mask": 0xFFF, "extended": True}], True),
    ("either format", [{"can_id": 0x123, "can_mask": 0x7FF}], False),
    ("two entries", [{"can_id": 0x120, "can_mask": 0x7FF, "extended": False},
                     {"can_id": 0x223, "can_mask": 0x7FF, "extended": False}], False),
    ("no identifier that wide", [{"can_id": 0x923, "can_mask": 0xFFF, "extended": False}], False),
    ("no filter", [], False),
]


@pytest.mark.parametrize("name, filters, on_adapter", FILTER_CASES, ids=[c[0] for c in FILTER_CASES])
def test_filters_pass_what_python_can_would(bus_name, open_buses, name, filters, on_adapter):
    sender = open_buses("can0")
    receiver = open_buses("can2", can_filters=filters)
    assert (receiver._adapter_filter is not None) == on_adapter
    for frame in MIXED:
        sender.send(message(frame))
    expected = [f for f in MIXED if python_can_matches(filters, f)]
    assert recv_all(receiver, len(expected)) == expected


def test_filters_changed_on_a_running_bus(bus_name, open_buses):
    sender = open_buses("can0")
    receiver = open_buses("can2", can_filters=[{"can_id": 0x1ABCD123, "can_mask": 0x1FFFFFFF, "extended": True}])
    for frame in MIXED[:6]:
        sender.send(message(frame))
    # The last of them passes the adapter's filter: once it waits, all came.
    lib, deadline = receiver._lib, time.monotonic() + 10
    while lib.VCI_GetReceiveNum(DEVICE_TYPE, receiver._device, receiver._index) < 1 and time.monotonic() < deadline:
        time.sleep(0.005)
    # The frame waiting under the old filter still meets python-can's check of the new one.
    new = [{"can_id": 0x123, "can_mask": 0x1FFFFFFF, "extended": True}]
    receiver.set_filters(new)
    assert receiver._adapter_filter is not None
    for frame in MIXED:
        sender.send(message(frame))
    expected = [f for f in MIXED if python_can_matches(new, f)]
    assert recv_all(receiver, len(expected)) == expected
    receiver.set_filters(None)
    sender.send(message(MIXED[0]))
    assert recv_all(receiver, 1) == [MIXED[0]]


def test_bad_bit_rate_names_the_allowed_ones(bus_name, open_buses):
    with pytest.raises(ValueError, match="bit rate 300000; use one of 1000000, .*, 5000"):
        open_buses("can0", bitrate=300000)


def test_channel_at_another_bit_rate_sees_nothing(bus_name, open_buses):
    sender = open_buses("can0", bitrate=250000)
    fast = open_buses("can2", bitrate=1000000, error_frames=False)
    slow = open_buses("can3", btr0=0x01, btr1=0x1C)  # 250 kbit/s as a raw key
    sender.send(message(FRAMES[0]))
    assert frame_of(slow.recv(timeout=2)) == FRAMES[0]
    assert fast.recv(timeout=0.3) is None


def test_absent_adapter(bus_name, open_buses):
    # The simulated adapters are 0 and 1: can4 is adapter 2.
    with pytest.raises(can.CanInitializationError, match=r"^dualcan: can4: the simulator has adapters 0 and 1 only \(can0 to can3\)$"):
        open_buses("can4")


def test_adapter_held_by_another_process(bus_name, open_buses, tool):
    dump = subprocess.Popen([tool, "dump", "--simulate", "can0"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    try:
        assert "listening" in read_line(dump.stderr, 10)
        # The tool's words for the same failure.
        with pytest.raises(can.CanInitializationError, match="^dualcan: can1: simulated adapter 0 is in use by another process$"):
            open_buses("can1")
        assert open_buses("can2").state == can.BusState.ACTIVE  # adapter 1 is free
    finally:
        dump.terminate()
        dump.wait(10)


def test_one_channel_one_bus_and_both_channels_of_an_adapter(bus_name, open_buses):
    can0 = open_buses("can0")
    with pytest.raises(can.CanInitializationError, match="can0 is already in use"):
        open_buses(0)
    can1 = open_buses("can1")
    listener = open_buses("can2")
    can1.shutdown()  # takes can1 off the bus; can0 keeps working
    can0.send(message(FRAMES[0]))
    assert frame_of(listener.recv(timeout=2)) == FRAMES[0]
    again = open_buses("can1")  # the channel is free again
    can0.send(message(FRAMES[1]))
    assert frame_of(again.recv(timeout=2)) == FRAMES[1]


def test_shutdown_twice_and_use_after_shutdown(bus_name, open_buses):
    bus = open_buses("can0")
    bus.shutdown()
    bus.shutdown()
    with pytest.raises(can.CanOperationError, match="shut down"):
        bus.recv(timeout=None)
    with pytest.raises(can.CanOperationError, match="shut down"):
        bus.send(message(FRAMES[0]))
    assert open_buses("can0").state == can.BusState.ACTIVE  # the adapter was released


def test_a_bus_collected_without_shutdown_releases_its_channel_and_adapter(bus_name, open_buses, tool):
    bus = DualcanBus("can0", simulate=True)
    del bus
    gc.collect()
    sent = subprocess.run([tool, "send", "--simulate", "can0", "123#11"], capture_output=True, text=True, timeout=20)
    assert sent.returncode == 0, sent.stderr  # the adapter was closed
    assert open_buses("can0").state == can.BusState.ACTIVE  # and the channel is free in this process


@pytest.mark.parametrize("through_fileno", [False, True], ids=["recv", "fileno"])
def test_shutdown_ends_a_recv_waiting_in_another_thread(bus_name, open_buses, through_fileno):
    bus = open_buses("can2")
    if through_fileno:
        bus.fileno()  # the reader thread fills the queue; recv() waits on the descriptor
    outcome = []

    def wait():
        try:
            outcome.append(bus.recv(timeout=None))
        except can.CanOperationError as e:
            outcome.append(e)

    thread = threading.Thread(target=wait)
    thread.start()
    time.sleep(0.3)
    begin = time.monotonic()
    bus.shutdown()
    thread.join(5)
    assert not thread.is_alive()
    assert time.monotonic() - begin < 1.0
    assert isinstance(outcome[0], can.CanOperationError)


def test_unplugged_adapter_ends_receive_and_refuses_frames(bus_name, open_buses):
    bus = open_buses("can0")
    remove = bus._lib.simulator.dualcanSimRemove
    remove.argtypes = (ctypes.c_uint32,)
    remove(0)
    with pytest.raises(can.CanOperationError, match="no longer open"):
        bus.recv(timeout=None)
    with pytest.raises(can.CanOperationError, match="refused the frame"):
        bus.send(message(FRAMES[0]))
    assert bus.state == can.BusState.ERROR


TX_PASSIVE = 0x20  # data byte 1 of an error frame, as SocketCAN has it


def error_passive_came(bus, seconds):
    """Whether an error frame saying the transmitter turned error passive came within seconds."""
    deadline = time.monotonic() + seconds
    while (msg := bus.recv(timeout=max(deadline - time.monotonic(), 0))) is not None:
        if msg.is_error_frame and msg.data[1] & TX_PASSIVE:
            return True
    return False


def test_lone_sender_turns_error_passive_in_an_error_frame_and_stays_in_the_state_set(bus_name, open_buses):
    bus = open_buses("can0", bitrate=1000000)  # no one else at 1 Mbit/s acknowledges
    assert bus.state == can.BusState.ACTIVE
    for _ in range(20):
        bus.send(message(FRAMES[0]))
    assert error_passive_came(bus, 10)
    assert bus.state == can.BusState.ACTIVE  # the mode set, as python-can's other interfaces report it


def test_listen_only_receives_and_sends_nothing(bus_name, open_buses):
    talker = open_buses("can0")
    quiet = open_buses("can2", listen_only=True)
    other = open_buses("can3")
    talker.send(message(FRAMES[3]))
    assert frame_of(quiet.recv(timeout=2)) == FRAMES[3]
    assert frame_of(other.recv(timeout=2)) == FRAMES[3]
    quiet.send(message(FRAMES[0]))
    assert talker.recv(timeout=0.3) is None


def test_detects_the_channels_of_present_adapters(bus_name, open_buses):
    held = open_buses("can2")  # adapter 1, open here: listed without being reopened
    configs = DualcanBus._detect_available_configs()
    assert [c["channel"] for c in configs] == ["can0", "can1", "can2", "can3"]
    assert all(c["interface"] == "dualcan" for c in configs)
    assert held.state == can.BusState.ACTIVE


def test_select_on_fileno_then_recv_0_gives_a_frame(bus_name, open_buses):
    sender = open_buses("can0")
    filters = [{"can_id": 0x123, "can_mask": 0x7FF}]  # either format: python-can's check, not the adapter's
    bus = open_buses("can2", can_filters=filters)
    fd = bus.fileno()
    assert select.select([fd], [], [], 0.2)[0] == []
    for frame in MIXED:
        sender.send(message(frame))
    expected = [f for f in MIXED if python_can_matches(filters, f)]
    got = []
    while len(got) < len(expected):
        assert select.select([fd], [], [], 5)[0] == [fd], got
        msg = bus.recv(0)
        assert msg is not None, got  # readable only for frames that pass the filters
        got.append(frame_of(msg))
    assert got == expected
    assert select.select([fd], [], [], 0.3)[0] == []


def test_asyncio_notifier_reads_through_fileno(bus_name, open_buses):
    sender = open_buses("can0")
    bus = open_buses("can2", receive_own_messages=True)

    async def main():
        reader = can.AsyncBufferedReader()
        notifier = can.Notifier(bus, [reader], loop=asyncio.get_running_loop())
        try:
            # The loop watches the bus's descriptor: python-can starts no thread of its own.
            assert not [t.name for t in threading.enumerate() if t.name.startswith("can.notifier")]
            for frame in FRAMES:
                sender.send(message(frame))
            got = [await asyncio.wait_for(reader.get_message(), 5) for _ in FRAMES]
            bus.send(message(FRAMES[0]))
            own = await asyncio.wait_for(reader.get_message(), 0.5)
        finally:
            notifier.stop()
        return got, own

    got, own = asyncio.run(main())
    assert [frame_of(m) for m in got] == FRAMES
    assert all(m.is_rx and m.channel == "can2" for m in got)
    assert frame_of(own) == FRAMES[0] and not own.is_rx and own.channel == "can2"


def test_setters_after_fileno_wait_for_one_reader_slice_at_most(bus_name, open_buses, tool):
    bus = open_buses("can2")
    # A frame every 20 ms: each slice of the reader ends with one, and starts again at once.
    traffic = subprocess.Popen([tool, "gen", "--simulate", "can0", "-g", "20"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    allowed = os.sched_getaffinity(0)
    cpus = sorted(allowed)[:2]
    try:
        # The reader thread on a CPU of its own, as a busy machine may place
        # it: a setter woken on another when the reader lets go of the lock
        # comes too late, and the reader has taken it again.
        os.sched_setaffinity(0, {cpus[-1]})
        bus.fileno()  # the reader thread reads the adapter from now on
        os.sched_setaffinity(0, {cpus[0]})
        assert bus.recv(timeout=10) is not None, "no traffic"
        took = []
        for i in range(20):
            begin = time.monotonic()
            if i % 2:
                bus.state = can.BusState.PASSIVE if i % 4 == 1 else can.BusState.ACTIVE
            else:
                bus.set_filters([{"can_id": 0x100 * i, "can_mask": 0x700, "extended": False}] if i % 4 else None)
            took.append(time.monotonic() - begin)
        assert bus.recv(timeout=10) is not None, "the reader stopped"
    finally:
        os.sched_setaffinity(0, allowed)
        traffic.terminate()
        traffic.wait(10)
    # Each restarts the channel (two 100 ms waits of the library) after at
    # most one of the reader's 50 ms slices; behind the unfair lock they
    # waited seconds.
    assert max(took) < 0.8 and sum(took) < 0.2 * len(took) + 1.5, [round(t, 3) for t in took]
