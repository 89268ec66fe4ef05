"""Robustness of dualcan serve: hostile input, half lines and vanished
clients, bursts, a client that never reads, an adapter unplugged."""
import os
import re
import socket
import time

import pytest

from conftest import frames_of

# (what a client sends after "< open can0 >< rawmode >", the reply, whether the server closes)
HOSTILE = [
    ("< frobnicate 1 2 >", "< error unknown command >", False),
    ("< send 123 9 1 2 3 4 5 6 7 8 9 >", "< error syntax error in send command: bad length >", False),
    ("< send 123 2 1 >", "< error syntax error in send command: data does not match its length >", False),
    ("< send 1G3 0 >", "< error syntax error in send command: bad identifier >", False),
    ("< send 20000000 0 >", "< error syntax error in send command: bad identifier >", False),
    ("< send 123 1 100 >", "< error syntax error in send command: bad data byte >", False),
    ("< send 123 -1 >", "< error syntax error in send command: bad length >", False),
    ("< add 99999999999999999999999 0 123 0 >", "< error syntax error in add command: bad interval >", False),
    ("< echo extra >", "< error syntax error in echo command: no arguments expected >", False),
    ("garbage without brackets\r\n\x00\xff< echo >", "< echo >", False),
    ("<<<< >>>>", "< error unknown command >", False),
    ("< \x00\x01\x02 >", "< error unknown command >", False),
    ("<" + "A" * 2_000_000, "< error command too long >", True),
    ("< send 123 1 " + "0" * 9000 + " >", "< error command too long >", True),
]


def test_hostile_input_gets_an_error_reply_and_harms_no_other_client(serve, raw, tool):
    server = serve()
    bystander = raw(server.port).opened()
    for n, (sent, reply, closes) in enumerate(HOSTILE):
        bad = raw(server.port).opened()
        try:
            bad.send(sent.encode("latin-1"))
            answer = bad.element()
        except (ConnectionResetError, BrokenPipeError):
            answer = None  # closed while the rest was on its way: the reply may be lost with it
        if closes:
            assert answer in (reply, None), (n, answer)
            assert answer is None or bad.closed(1.0), n
        else:
            assert answer == reply, (n, answer)
            assert not bad.closed(0.2), n
        bad.close()
        # The other client still hears the bus, frame by frame.
        tool("send", "--simulate", "can2", "321#%02X" % n)
        got = frames_of([bystander.element()])
        assert [e.split()[2] + "#" + e.split()[4] for e in got] == ["321#%02X" % n], (n, got)
    assert server.proc.poll() is None


def test_half_lines_and_clients_gone_mid_line_leave_the_rest_unharmed(serve, raw, tool):
    server = serve()
    bystander = raw(server.port).opened()
    split = raw(server.port).opened()
    for part in ("< se", "nd 12", "3 1 4", "2 >"):  # one element in four writes
        split.send(part)
        time.sleep(0.05)
    for _ in range(5):
        gone = raw(server.port).opened()
        gone.send("< send 123 1 ")
        gone.close()
    got = frames_of(bystander.elements_for(0.5))
    assert [e.split()[2] + e.split()[4] for e in got] == ["12342"]
    server.wait_log(r"(left[\s\S]*){5}")
    tool("send", "--simulate", "can2", "321#01")
    assert len(frames_of(bystander.elements_for(0.5))) == 1


def test_a_burst_of_requests_in_one_write_is_answered_in_full(serve, raw):
    server = serve()
    c = raw(server.port).opened()
    c.send("< echo >" * 1000 + "< send 123 0 >")
    assert [c.element() for _ in range(1000)] == ["< echo >"] * 1000
    assert frames_of(c.elements_for(0.3)) == []  # no loopback: its own frame does not come back
    assert not c.closed(0.2)


def test_a_client_that_never_reads_loses_counted_frames_and_slows_no_one(serve, raw, tool):
    server = serve("--queue", "8192")
    keeping_up = raw(server.port).opened()
    stalled = raw(server.port).opened()
    stalled.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    gen = tool.start("gen", "--simulate", "can2", "-g", "0", "-n", "10000", "-I", "i", "-L", "8")
    got = []
    while gen.poll() is None:
        got += frames_of(keeping_up.elements_for(0.2))
    got += frames_of(keeping_up.elements_for(1.0))
    assert gen.returncode == 0
    assert len(got) == 10000
    # The stalled client, reading at last: what fitted, then the drop report.
    # (TCP's probes of a closed window back off: the rest may take seconds.)
    report = re.compile(r"< error 004 \d+\.\d{6} >")
    late = []
    end = time.monotonic() + 20
    while time.monotonic() < end and not any(report.fullmatch(e) for e in late):
        late += stalled.elements_for(0.5)
    assert any(report.fullmatch(e) for e in late), (len(late), late[-3:], server.log())
    assert 0 < len(frames_of(late)) < 10000
    stalled.close()
    server.wait_log(r"left .*\d+ frames dropped for it")


def test_an_unplugged_adapter_is_reported_and_picked_up_again(serve, raw, tool, tmp_path):
    preload = os.environ.get("DUALCAN_UNPLUG_PRELOAD", "")
    if not preload:
        pytest.skip("no unplug library (sanitizer builds cannot preload it)")
    trigger = tmp_path / "unplug"
    server = serve(extra_env={"LD_PRELOAD": preload, "USBVM_UNPLUG_FILE": str(trigger)})
    c = raw(server.port).opened()
    tool("send", "--simulate", "can2", "111#01")
    assert len(frames_of(c.elements_for(0.5))) == 1
    trigger.write_text("")  # pulls the simulated adapter 0 out of the server's process
    bus_off = re.compile(r"< error 040 \d+\.\d{6} >")
    seen = []
    end = time.monotonic() + 5
    while time.monotonic() < end and not any(bus_off.fullmatch(e) for e in seen):
        seen += c.elements_for(0.05)
    assert any(bus_off.fullmatch(e) for e in seen), seen
    # A send before it is back is refused (it comes back a second later).
    c.send("< send 123 0 >")
    reply = c.elements_for(0.5)
    if "is back" not in server.log():
        assert reply == ["< error adapter unplugged >"]
    server.wait_log("adapter 0 was unplugged; waiting for it")
    # The simulated adapter can be opened again at once: the server's next try takes it.
    server.wait_log("adapter 0 is back")
    seen = c.elements_for(1.0)
    assert any(re.fullmatch(r"< error 100 \d+\.\d{6} >", e) for e in seen), seen
    tool("send", "--simulate", "can2", "222#02")
    assert [e.split()[2] for e in frames_of(c.elements_for(1.0))] == ["222"]
