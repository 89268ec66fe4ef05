"""python-can's own programs and readers on the interface as installed, beside
the dualcan tool, and the README's example."""

import os
import queue
import shlex
import signal
import subprocess
import threading
import time
from pathlib import Path

import can
import pytest

from conftest import SOURCE, frame_of, parse_frame_text, readme_block
from test_bus import FRAMES, error_passive_came, message, read_line

COUNTING_LOGGER = str(Path(__file__).resolve().parent / "counting_logger.py")


def tool_listing(text):
    """Frames as the tool prints them: "  can0  2E0   [8]  11 22 ..." or "[3]  remote request"."""
    frames = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 3 or not fields[2].startswith("["):
            continue
        ident, dlc = fields[1], int(fields[2].strip("[]"))
        if fields[3:] == ["remote", "request"]:
            frames.append((int(ident, 16), len(ident) == 8, True, dlc, b""))
        else:
            frames.append((int(ident, 16), len(ident) == 8, False, dlc, bytes.fromhex("".join(fields[3:]))))
    return frames


def log_lines(text):
    """Frames of log lines as `dualcan dump -L` and .log files hold them: (1798113673.620397) can2 196ACB63#352ABCA7."""
    return [parse_frame_text(line.split()[2]) for line in text.splitlines() if line.startswith("(")]


def program_env(**changes):
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    for key, value in changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


class LoggerLines:
    """The lines a logger started with counting_logger.py prints, read by a thread."""

    def __init__(self, logger):
        self.logger = logger
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.logger.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def next(self, seconds):
        try:
            line = self.lines.get(timeout=seconds)
        except queue.Empty:
            line = None
        assert line is not None, f"the logger said nothing more within {seconds} s"
        return line

    def wait_logged(self, count, seconds=60):
        """Until the logger handed count messages to its file's writer."""
        deadline = time.monotonic() + seconds
        logged = 0
        while logged < count:
            line = self.next(max(deadline - time.monotonic(), 0.01))
            if line.startswith("logged "):
                logged = int(line.split()[1])

    def stop(self):
        """Ctrl-C: the writer finishes its file."""
        self.logger.send_signal(signal.SIGINT)
        try:
            self.logger.wait(20)
        except subprocess.TimeoutExpired:
            self.logger.kill()
            self.logger.wait()
            raise


LOGGER_CASES = [
    # (file suffix, channel as given to -c, extra arguments, DUALCAN_SIMULATE)
    ("asc", "can2", ["--simulate=True"], None),
    ("blf", "2", ["--simulate=true"], None),
    ("log", "can2", [], "1"),
]


@pytest.mark.parametrize("suffix, channel, extra, simulate_env", LOGGER_CASES, ids=[c[0] for c in LOGGER_CASES])
def test_logger_records_what_the_tool_sends(bus_name, venv_python, tool, tmp_path, suffix, channel, extra, simulate_env):
    out = tmp_path / f"out.{suffix}"
    logger = subprocess.Popen(
        [venv_python, COUNTING_LOGGER, "-i", "dualcan", "-c", channel, "-b", "500000", "-f", str(out), *extra],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=program_env(DUALCAN_SIMULATE=simulate_env),
    )
    lines = LoggerLines(logger)
    try:
        line = lines.next(20)
        assert "Connected to DualcanBus" in line, line
        gen = subprocess.run([tool, "gen", "--simulate", "can0", "-n", "60", "-g", "2", "-m", "-v"],
                             capture_output=True, text=True, timeout=30)
        assert gen.returncode == 0, gen.stderr
        sent = tool_listing(gen.stdout)
        assert len(sent) == 60
        lines.wait_logged(len(sent))
    finally:
        lines.stop()
    with can.LogReader(str(out)) as reader:
        logged = list(reader)
    if suffix == "log":
        # python-can writes a remote frame into a .log file as "R", without its DLC.
        sent = [(i, e, r, 0 if r else n, d) for i, e, r, n, d in sent]
    assert [frame_of(m) for m in logged] == sent
    stamps = [m.timestamp for m in logged]
    assert stamps == sorted(stamps)
    assert 0.05 < stamps[-1] - stamps[0] < 5.0  # 60 frames 2 ms apart, as the adapter stamped them


def test_player_plays_a_log_onto_the_bus(bus_name, venv_python, tool, tmp_path):
    frames = ["123#DEADBEEF", "1ABCDEF0#0011223344556677", "7FF#", "18FEF100#010203",
              "456#R", "000#5A", "1FFFFFFF#R"]
    # The log's own channel names do not matter: the player's -c chooses.
    lines = [f"({1700000000 + i * 0.005:.6f}) {'vcan0' if i % 2 else 'can7'} {f}" for i, f in enumerate(frames)]
    played = tmp_path / "in.log"
    played.write_text("\n".join(lines) + "\n")
    # Ends with the last frame; only a lost one leaves it to its time-out.
    dump = subprocess.Popen([tool, "dump", "--simulate", "-L", "can2", "-n", str(len(frames)), "-T", "30000"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert "listening" in read_line(dump.stderr, 10)
        player = subprocess.run([venv_python, "-m", "can.player", "-i", "dualcan", "-c", "can0", str(played)],
                                capture_output=True, text=True, timeout=30, env=program_env())
        assert player.returncode == 0, player.stdout + player.stderr
        seen, _ = dump.communicate(timeout=60)
    finally:
        if dump.poll() is None:
            dump.kill()
            dump.wait()
    assert log_lines(seen) == [parse_frame_text(f) for f in frames]


def test_readme_example_runs(bus_name, venv_python, tmp_path, open_buses, monkeypatch):
    monkeypatch.delenv("DUALCAN_SIM_ECUS")  # the example shows the simulated ECUs' traffic
    listener = open_buses("can2")
    example = tmp_path / "example.py"
    example.write_text(readme_block("A first program"))
    run = subprocess.run([venv_python, str(example)], capture_output=True, text=True, timeout=30,
                         env=program_env(DUALCAN_SIMULATE="1"))
    assert run.returncode == 0, run.stderr
    assert "ID:" in run.stdout and "Channel: can0" in run.stdout, run.stdout
    deadline = time.monotonic() + 3
    while (msg := listener.recv(timeout=1.0)) is not None and time.monotonic() < deadline:
        if msg.arbitration_id == 0x123 and not msg.is_extended_id:
            break
    assert msg is not None and frame_of(msg) == (0x123, False, False, 3, b"\x11\x22\x33")


def readme_library():
    """DUALCAN_LIBRARY as the README's export sets it, run from the top of the source tree."""
    block = readme_block("tell the package")
    done = subprocess.run(["sh", "-c", block + 'printf %s "$DUALCAN_LIBRARY"'], cwd=SOURCE,
                          capture_output=True, text=True, timeout=10, check=True)
    path = done.stdout
    if Path(path).resolve() != Path(os.environ["DUALCAN_LIBRARY"]).resolve():
        pytest.skip(f"these tests run on another build than the README's {path}")
    return path


def test_readme_passive_logger_records_without_acknowledging(bus_name, venv_python, tmp_path, open_buses):
    words = shlex.split(readme_block("Logging can2 without taking part"))
    assignments = dict(w.split("=", 1) for w in words if "=" in w and not w.startswith("-") and "/" not in w.split("=")[0])
    command = [w.replace("VENV/bin/python", venv_python) for w in words[len(assignments):]]
    assert command[1:3] == ["-m", "can.logger"], command
    command[1:3] = [COUNTING_LOGGER]  # the same program, saying how many frames it logged
    env = {k: v for k, v in os.environ.items() if not k.startswith("DUALCAN_") or k.startswith("DUALCAN_SIM_")}
    env.update(assignments, DUALCAN_LIBRARY=readme_library(), PYTHONUNBUFFERED="1")
    logger = subprocess.Popen(command, cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    lines = LoggerLines(logger)
    try:
        line = lines.next(20)
        assert "Connected to DualcanBus: dualcan can2" in line and "listen only" in line, line
        sender = open_buses("can0")
        for frame in FRAMES:
            sender.send(message(frame))
        # The logger's channel acknowledges nothing: alone with it, the sender turns error passive.
        sent, passive = len(FRAMES), False
        deadline = time.monotonic() + 10
        while not passive and time.monotonic() < deadline:
            sender.send(message(FRAMES[0]))
            sent += 1
            passive = error_passive_came(sender, 0.02)
        assert passive
        lines.wait_logged(sent)
    finally:
        lines.stop()
    with can.LogReader(str(tmp_path / "out.asc")) as reader:
        logged = [frame_of(m) for m in reader]
    assert logged[: len(FRAMES)] == FRAMES
    assert set(logged[len(FRAMES):]) == {FRAMES[0]}
