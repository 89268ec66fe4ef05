"""Fixtures for the tests of the python-can interface, on the simulated adapter.

Paths come from the environment CTest sets (DUALCAN_LIBRARY, DUALCAN_SIM_LIBRARY,
DUALCAN_TOOL, DUALCAN_ERROR_FRAME_TABLE, DUALCAN_OPEN_FAILURE_TABLE) or default to the build tree build/default."""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
BUILD = SOURCE / "build" / "default"

os.environ.setdefault("DUALCAN_LIBRARY", str(BUILD / "libdualcan.so.0"))
os.environ.setdefault("DUALCAN_SIM_LIBRARY", str(BUILD / "sim" / "libch375.so"))
os.environ.setdefault("DUALCAN_TOOL", str(BUILD / "tools" / "dualcan"))
os.environ.setdefault("DUALCAN_ERROR_FRAME_TABLE", str(BUILD / "python" / "dualcan_error_frame_table"))
os.environ.setdefault("DUALCAN_OPEN_FAILURE_TABLE", str(BUILD / "python" / "dualcan_open_failure_table"))
sys.path.insert(0, str(SOURCE / "python"))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """In CI a skipped test fails: a missing package must not pass unseen."""
    outcome = yield
    report = outcome.get_result()
    if report.skipped and os.environ.get("CI") and not hasattr(report, "wasxfail"):
        report.outcome = "failed"
        report.longrepr = f"skipped in CI: {report.longrepr}"


@pytest.fixture
def bus_name(request, monkeypatch):
    """A simulated bus of the test's own, without the simulated ECUs' traffic,
    for this process and the processes it starts."""
    name = re.sub(r"[^A-Za-z0-9_.-]", "_", f"py-{os.getpid()}-{request.node.name}")[:80]
    monkeypatch.setenv("DUALCAN_SIM_BUS", name)
    monkeypatch.setenv("DUALCAN_SIM_ECUS", "0")
    monkeypatch.setenv("DUALCAN_SIMULATE", "1")
    yield name
    for path in Path("/dev/shm").glob(f"dualcan-sim-{os.getuid()}-{name}*"):
        path.unlink(missing_ok=True)


@pytest.fixture
def open_buses(bus_name):
    """Buses made through it are shut down after the test, so the next test
    opens its adapters afresh on its own bus."""
    from can_dualcan import DualcanBus

    made = []

    def make(channel, **kwargs):
        kwargs.setdefault("simulate", True)
        bus = DualcanBus(channel, **kwargs)
        made.append(bus)
        return bus

    yield make
    for bus in made:
        bus.shutdown()


@pytest.fixture(scope="session")
def tool():
    path = os.environ["DUALCAN_TOOL"]
    if not os.access(path, os.X_OK):
        pytest.skip(f"the dualcan tool is not built ({path})")
    return path


def readme_block(marker):
    """The first indented block after the README line containing marker,
    in the paragraph that line belongs to."""
    lines = (SOURCE / "README.md").read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if marker in line) + 1
    while lines[start].strip() and not lines[start].startswith("    "):
        start += 1  # the rest of the paragraph
    while not lines[start].strip():
        start += 1
    block = []
    for line in lines[start:]:
        if line.strip() and not line.startswith("    "):
            break
        block.append(line[4:])
    text = "\n".join(block).strip()
    assert text, f"no indented block after the README line with {marker!r}"
    return text + "\n"


@pytest.fixture(scope="session")
def venv_python(tmp_path_factory):
    """A virtual environment with the package installed by the README's own
    command, so that python-can finds the interface by its entry point."""
    for module in ("venv", "ensurepip", "pip", "setuptools"):
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"python3 module {module} is missing (python3-venv, python3-pip, python3-setuptools)")
    work = tmp_path_factory.mktemp("install")
    shutil.copytree(SOURCE / "python", work / "python", ignore=shutil.ignore_patterns("tests", "bench", "build", "*.egg-info", "__pycache__"))
    command = readme_block("Install the python-can interface").replace("/usr/bin/python3 ", f"{sys.executable} ", 1)
    command = command.replace("VENV", str(work / "venv"))
    done = subprocess.run(command, shell=True, cwd=work, capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"
    return str(work / "venv" / "bin" / "python")


def parse_frame_text(text):
    """A frame as the tool and .log files write it: 123#0102, 18FEF100#, 123#R, 123#R3
    -> (id, extended, remote, dlc, data)."""
    ident, _, payload = text.partition("#")
    if payload.startswith("R"):
        return int(ident, 16), len(ident) == 8, True, int(payload[1:] or 0), b""
    data = bytes.fromhex(payload)
    return int(ident, 16), len(ident) == 8, False, len(data), data


def frame_of(msg):
    return (msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame, msg.dlc,
            b"" if msg.is_remote_frame else bytes(msg.data))
