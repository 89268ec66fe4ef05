"""python-can's own socketcand interface, as a user's program runs it,
against dualcan serve on the simulated adapter.

python-can 4.1's reader loses a frame that straddles two of its 1 KB
reads, whatever the server does: frames it must all get come 5 ms apart,
so that no backlog of a kilobyte builds up; bursts go to raw clients."""
import concurrent.futures
import os
import signal
import subprocess
import sys
import time

import can
import can.interfaces.socketcand  # noqa: F401  (python-can 4.1 loads it only by name)

from conftest import frames_of


def bus(port, channel="can0"):
    return can.Bus(interface="socketcand", host="127.0.0.1", port=port, channel=channel)


def received(b, count, timeout=10.0):
    got = []
    end = time.monotonic() + timeout
    while len(got) < count and time.monotonic() < end:
        m = b.recv(0.2)
        if m is not None:
            got.append(m)
    return got


def test_three_clients_each_get_every_frame_and_a_send_reaches_the_others(serve, tool):
    server = serve()
    clients = [bus(server.port) for _ in range(3)]
    try:
        server.wait_log(r"(opened can0[\s\S]*){3}")
        # 100 frames from another process's adapter: every client, reading
        # as it comes, gets each in order.
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            readers = [pool.submit(received, c, 100) for c in clients]
            tool("gen", "--simulate", "can2", "-g", "5", "-n", "100", "-I", "i", "-L", "8", "-D", "i")
            for r in readers:
                got = r.result()
                assert [m.arbitration_id for m in got] == list(range(100))
            assert all(m.dlc == 8 for m in got)
        # A frame one client sends: the other two see it, the bus (adapter 1) too, the sender not.
        dump = tool.start("dump", "--simulate", "-L", "-n", "1", "-T", "5000", "can2")
        time.sleep(1.0)
        clients[0].send(can.Message(arbitration_id=0x5A1, data=b"\x11\x22\x33", is_extended_id=False))
        for c in clients[1:]:
            got = received(c, 1)
            assert [(m.arbitration_id, bytes(m.data)) for m in got] == [(0x5A1, b"\x11\x22\x33")]
        assert received(clients[0], 1, timeout=0.5) == []
        out, _ = dump.communicate(timeout=10)
        assert "can2 5A1#112233" in out
    finally:
        for c in clients:
            c.shutdown()


def test_empty_and_extended_frames_reach_python_can(serve, tool):
    server = serve()
    c = bus(server.port)
    try:
        server.wait_log("opened can0")
        tool("send", "--simulate", "can2", "123#", "1ABCDEF0#0102030405060708")
        got = received(c, 2)
        assert [(m.arbitration_id, bytes(m.data)) for m in got] == [(0x123, b""), (0x1ABCDEF0, bytes(range(1, 9)))]
    finally:
        c.shutdown()


CHILD = r"""
import sys, can, can.interfaces.socketcand
b = can.Bus(interface="socketcand", host="127.0.0.1", port=int(sys.argv[1]), channel="can0")
print("ready", flush=True)
while True:
    m = b.recv(1.0)
    if m is not None:
        print(hex(m.arbitration_id), flush=True)
"""


def test_a_client_killed_mid_stream_leaves_the_others_every_frame(serve, tool, raw):
    server = serve()
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(server.port)], stdout=subprocess.PIPE, text=True)
    survivor = raw(server.port).opened()
    slow = bus(server.port)
    try:
        assert child.stdout.readline().strip() == "ready"
        server.wait_log(r"(opened can0[\s\S]*){3}")
        gen = tool.start("gen", "--simulate", "can2", "-g", "0.5", "-n", "2000", "-I", "i", "-L", "4", "-D", "i")
        for _ in range(50):  # the child is taking frames
            child.stdout.readline()
        os.kill(child.pid, signal.SIGKILL)
        child.wait()
        assert gen.wait(60) == 0
        got = frames_of(survivor.elements_for(3.0))
        assert [int(e.split()[2], 16) for e in got] == list(range(2000))
        # The python-can client beside it still takes the bus's frames.
        tool("gen", "--simulate", "can2", "-g", "5", "-n", "20", "-I", "7F0", "-L", "1")
        assert len([m for m in received(slow, 2020, timeout=5) if m.arbitration_id == 0x7F0]) == 20
        server.wait_log("left")
        assert server.proc.poll() is None
        # The server takes new clients after it.
        late = bus(server.port)
        late.shutdown()
    finally:
        if child.poll() is None:
            child.kill()
        slow.shutdown()
