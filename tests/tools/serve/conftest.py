"""Fixtures of the serve tests: a dualcan serve on the simulated bus, raw
protocol connections, and the tool's other commands on adapter 1."""
import os
import re
import signal
import socket
import subprocess
import time

import pytest

TOOL = os.environ.get("DUALCAN", "")


class Server:
    def __init__(self, proc, port, log_path):
        self.proc, self.port, self.log_path = proc, port, log_path

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def wait_log(self, pattern, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if re.search(pattern, self.log()):
                return
            time.sleep(0.02)
        raise AssertionError(f"no {pattern!r} in the server's log:\n{self.log()}")


@pytest.fixture
def env(tmp_path):
    """A bus of this test alone, without the simulated ECUs' traffic."""
    e = dict(os.environ)
    e["DUALCAN_SIM_BUS"] = f"serve-{os.getpid()}-{tmp_path.name}"
    e["DUALCAN_SIM_ECUS"] = "0"
    return e


@pytest.fixture
def serve(env, tmp_path):
    """Starts servers: serve("--read-only", channels=("can0",))."""
    started = []

    def start(*options, channels=("can0", "can1"), expect_start=True, extra_env=None):
        log_path = tmp_path / f"serve{len(started)}.log"
        log = open(log_path, "w")
        listen = [] if "--listen" in options else ["--listen", "127.0.0.1:0"]
        proc = subprocess.Popen([TOOL, "serve", "--simulate", *listen, *options, *channels],
                                env={**env, **(extra_env or {})}, stdout=subprocess.DEVNULL, stderr=log)
        server = Server(proc, 0, log_path)
        started.append(server)
        if not expect_start:
            return server
        m = None
        end = time.monotonic() + 15
        while m is None and time.monotonic() < end and proc.poll() is None:
            m = re.search(r"serving .* on [0-9.]+:(\d+)", server.log())
            time.sleep(0.02)
        assert m, f"the server did not start:\n{server.log()}"
        server.port = int(m.group(1))
        return server

    yield start
    ended_badly = []
    for s in started:
        if s.proc.poll() is None:
            s.proc.send_signal(signal.SIGTERM)
            try:
                s.proc.wait(20)
            except subprocess.TimeoutExpired:
                s.proc.kill()
                s.proc.wait()
        # A clean stop after SIGTERM, and no sanitizer's report.
        if s.port and (s.proc.returncode != 0 or "Sanitizer" in s.log()):
            ended_badly.append(f"status {s.proc.returncode}:\n{s.log()[-3000:]}")
    assert not ended_badly, ended_badly


class Raw:
    """A protocol connection written by hand, element by element."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=5)
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def element(self, timeout=3.0):
        """The next "< ... >", or None when the server closed the connection."""
        end = time.monotonic() + timeout
        while True:
            start = self.pending.find(b"<")
            stop = self.pending.find(b">", start + 1) if start >= 0 else -1
            if stop >= 0:
                e, self.pending = self.pending[start:stop + 1], self.pending[stop + 1:]
                return e.decode()
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no element; have {self.pending[:200]!r}")
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except ConnectionResetError:
                data = b""
            if not data:
                return None
            self.pending += data

    def elements_for(self, seconds):
        got = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                e = self.element(max(0.01, end - time.monotonic()))
            except TimeoutError:
                break
            if e is None:
                break
            got.append(e)
        return got

    def opened(self, bus="can0", mode="rawmode"):
        assert self.element() == "< hi >"
        self.send(f"< open {bus} >")
        assert self.element() == "< ok >"
        if mode:
            self.send(f"< {mode} >")
            assert self.element() == "< ok >"
        return self

    def closed(self, timeout=3.0):
        """Whether the server ends the connection (after what it still sends)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                if self.element(end - time.monotonic()) is None:
                    return True
            except TimeoutError:
                return False
            except OSError:
                return True
        return False

    def close(self):
        self.sock.close()


@pytest.fixture
def raw():
    made = []

    def connect(port, host="127.0.0.1"):
        made.append(Raw(port, host))
        return made[-1]

    yield connect
    for r in made:
        r.close()


@pytest.fixture
def tool(env):
    """Runs another dualcan command, on adapter 1 of the same bus."""

    def run(*args, timeout=60, check=True):
        p = subprocess.run([TOOL, *args], env=env, capture_output=True, text=True, timeout=timeout)
        if check:
            assert p.returncode == 0, f"dualcan {' '.join(args)}: {p.returncode}\n{p.stderr}"
        return p

    def start(*args):
        return subprocess.Popen([TOOL, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    run.start = start
    return run


def frames_of(elements):
    return [e for e in elements if e.startswith("< frame ")]
