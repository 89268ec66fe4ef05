"""The protocol as a client writes it by hand: bcmmode's periodic sends and
reception, controlmode, loopback and echo, access control, SIGTERM, the beacon."""
import re
import signal
import socket
import time

import pytest

from conftest import frames_of


def test_bcmmode_periodic_send_is_scheduled_by_the_server(serve, raw, tool):
    server = serve()
    reader = raw(server.port).opened()
    jobs = raw(server.port).opened(mode=None)  # bcmmode, as after open
    jobs.send("< add 0 20000 123 2 aa bb >")
    first = frames_of(reader.elements_for(1.0))
    # About 50 in the second; loose bounds for a busy machine.
    assert 20 <= len(first) <= 60
    assert all(re.fullmatch(r"< frame 123 \d+\.\d{6} AABB >", e) for e in first)
    jobs.send("< update 123 1 cc >")
    time.sleep(0.2)
    jobs.send("< delete 123 >")
    time.sleep(0.1)
    seen = frames_of(reader.elements_for(0.3))
    assert any(e.endswith(" CC >") for e in seen)
    assert frames_of(reader.elements_for(0.3)) == []
    # The jobs ran while the client only waited; deleting one that is gone is refused.
    jobs.send("< delete 123 >")
    assert jobs.element() == "< error no such send job >"
    # The jobs of a client end with it.
    jobs.send("< add 0 10000 321 0 >")
    assert len(frames_of(reader.elements_for(0.3))) > 5
    jobs.close()
    server.wait_log("left")
    reader.elements_for(0.1)
    assert frames_of(reader.elements_for(0.3)) == []


def test_bcmmode_receives_what_it_subscribed_to_with_spaced_data(serve, raw, tool):
    server = serve()
    c = raw(server.port).opened(mode=None)
    c.send("< subscribe 0 0 123 >")
    c.send("< filter 0 0 200 1 F0 >")
    time.sleep(0.2)
    tool("send", "--simulate", "can2", "123#0102", "124#03", "200#11", "200#12", "200#21", "123#")
    got = frames_of(c.elements_for(1.0))
    data = [re.sub(r"\d+\.\d{6}", "T", e) for e in got]
    # 200#12 has the same high nibble as 200#11: the content filter holds it back.
    assert data == ["< frame 123 T 01 02  >", "< frame 200 T 11  >", "< frame 200 T 21  >", "< frame 123 T  >"]


def test_controlmode_statistics_and_status(serve, raw, tool):
    server = serve()
    control = raw(server.port).opened(mode="controlmode")
    sender = raw(server.port).opened()
    sender.send("< send 7FF 2 1 2 >")
    tool("send", "--simulate", "can2", "100#010203", "101#")
    time.sleep(0.5)
    control.send("< statistics 100 >")
    stats = [e for e in control.elements_for(0.6) if e.startswith("< stat ")]
    assert len(stats) >= 3
    assert stats[-1] == "< stat 3 2 2 1 >"  # rx bytes, rx frames, tx bytes, tx frames
    control.send("< statistics 0 >")
    control.elements_for(0.2)
    control.send("< status >")
    e = control.element()
    while e.startswith("< stat "):
        e = control.element()
    assert re.fullmatch(r"< status active 0 0 \d+ >", e)
    control.send("< send 123 0 >")
    assert control.element() == "< error unknown command >"


def test_loopback_echo_and_mode_changes(serve, raw):
    server = serve()
    own = raw(server.port)
    assert own.element() == "< hi >"
    own.send("< can0 C 0 1 0 >")
    assert own.element() == "< ok >"
    own.send("< open can0 >< rawmode >< echo >")
    assert [own.element() for _ in range(3)] == ["< ok >", "< ok >", "< echo >"]
    other = raw(server.port).opened()
    own.send("< send 1FFFFFFF 1 ff >< send 12 0 >")
    want = [r"< frame 1FFFFFFF \d+\.\d{6} FF >", r"< frame 012 \d+\.\d{6}  >"]
    for c in (own, other):
        got = frames_of(c.elements_for(0.5))
        assert len(got) == 2 and all(re.fullmatch(w, g) for w, g in zip(want, got)), got
    own.send("< bcmmode >< rawmode >< rawmode >< isotpmode >")
    assert [own.element() for _ in range(3)] == ["< ok >", "< ok >", "< error isotpmode is not served >"]


def test_read_only_refuses_every_send(serve, raw, tool):
    server = serve("--read-only")
    dump = tool.start("dump", "--simulate", "-L", "-T", "1500", "can2")
    c = raw(server.port).opened(mode=None)
    time.sleep(0.5)
    c.send("< send 123 0 >< add 0 1000 123 0 >")
    assert [c.element(), c.element()] == ["< error read-only server >"] * 2
    c.send("< rawmode >< send 123 0 >")
    assert [c.element(), c.element()] == ["< ok >", "< error read-only server >"]
    out, err = dump.communicate(timeout=20)
    assert out == ""


def test_listen_only_client_and_bit_rate_requests(serve, raw):
    server = serve()
    c = raw(server.port)
    assert c.element() == "< hi >"
    c.send("< can0 B 500000 875 0 0 0 0 0 0 >< can0 C 1 0 0 >< open can0 >< rawmode >< send 123 0 >")
    assert [c.element() for _ in range(5)] == ["< ok >"] * 4 + ["< error listen-only >"]
    wrong = raw(server.port)
    assert wrong.element() == "< hi >"
    wrong.send("< can0 B 250000 875 0 0 0 0 0 0 >")
    assert wrong.element() == "< error configuring interface can0 >"
    assert wrong.closed()
    unknown = raw(server.port)
    assert unknown.element() == "< hi >"
    unknown.send("< open can7 >")
    assert unknown.element() == "< error could not open bus >"
    assert unknown.closed()


def outward_address():
    """This machine's address on its way out, or None without a network."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.connect(("192.0.2.1", 9))
        ip = s.getsockname()[0]
    except OSError:
        return None
    finally:
        s.close()
    return None if ip.startswith("127.") else ip


def test_allow_refuses_peers_outside_its_networks_and_the_client_cap(serve, raw):
    ip = outward_address()
    if ip is None:
        pytest.skip("no network address besides the loopback")
    server = serve("--listen", "0.0.0.0:0", "--allow", "198.51.100.0/24", "--max-clients", "2")
    outsider = socket.create_connection((ip, server.port), timeout=5)
    outsider.settimeout(3)
    assert outsider.recv(100) == b""
    outsider.close()
    server.wait_log(r"refused client %s:\d+: not in an --allow network" % re.escape(ip))
    admitting = serve("--listen", "0.0.0.0:0", "--allow", "198.51.100.0/24", "--allow", ip + "/32", channels=("can2",))
    assert raw(admitting.port, ip).element() == "< hi >"
    first, second = raw(server.port).opened(), raw(server.port).opened()
    third = raw(server.port)
    assert third.element() == "< error too many clients >"
    assert third.closed()
    server.wait_log("refused client 127.0.0.1:\\d+: already 2 clients")
    first.send("< echo >")
    assert first.element() == "< echo >"


def test_sigterm_closes_every_client(serve, raw):
    server = serve()
    clients = [raw(server.port).opened() for _ in range(3)]
    server.proc.send_signal(signal.SIGTERM)
    assert server.proc.wait(10) == 0
    assert all(c.closed() for c in clients)
    assert "stopped" in server.log()


def test_beacon_names_the_buses_and_the_port(serve):
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", 0))
    listener.settimeout(5)
    port = listener.getsockname()[1]
    server = serve("--beacon", "--beacon-port", str(port))
    data, _ = listener.recvfrom(4096)
    listener.close()
    text = data.decode()
    assert text.startswith("<CANBeacon name=") and 'type="adapter"' in text
    assert f"<URL>can://127.0.0.1:{server.port}</URL>" in text
    assert '<Bus name="can0"/><Bus name="can1"/></CANBeacon>' in text


def test_bus_errors_reach_rawmode_clients_as_error_frames(serve, raw, tool):
    server = serve("-b", "250k", channels=("can0",))  # the sender below runs at 500k
    c = raw(server.port).opened()
    tool("send", "--simulate", "can2", "123#01", "123#02")
    seen = c.elements_for(2.0)
    errors = [e for e in seen if re.fullmatch(r"< error [0-9A-F]{3} \d+\.\d{6} >", e)]
    assert errors and frames_of(seen) == [], seen
    assert any(int(e.split()[2], 16) & 0x080 for e in errors), errors  # the bus error class
