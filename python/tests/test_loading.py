"""Where the interface finds libdualcan and the simulated adapter, and what it
says when it cannot; each case in a fresh process, since a process loads them once."""

import ctypes
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from can_dualcan import adapters
from conftest import SOURCE

OPEN_CAN0 = """
import can
from can_dualcan import DualcanBus
try:
    with DualcanBus(CHANNEL, **KWARGS) as bus:
        print("opened", bus.channel_info)
except can.CanError as e:
    print(type(e).__name__, e)
"""


def open_can0(env, channel="can0", **kwargs):
    script = OPEN_CAN0.replace("KWARGS", repr(kwargs)).replace("CHANNEL", repr(channel))
    run = subprocess.run([sys.executable, "-c", script],
                         capture_output=True, text=True, timeout=30,
                         env=dict(env, PYTHONPATH=str(SOURCE / "python")))
    assert run.returncode == 0, run.stderr
    return run.stdout.strip()


@pytest.fixture(scope="module")
def install_prefix(tmp_path_factory):
    """The build installed as `cmake --install` lays it out."""
    cmake = shutil.which("cmake")
    if cmake is None:
        pytest.skip("cmake is not on the path")
    build = Path(os.environ["DUALCAN_LIBRARY"]).resolve().parent
    prefix = tmp_path_factory.mktemp("prefix")
    done = subprocess.run([cmake, "--install", str(build), "--prefix", str(prefix)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    libdir = next(p.parent for p in prefix.rglob("libdualcan.so.0"))
    return libdir


def bare_env(bus_name):
    env = {k: v for k, v in os.environ.items() if not k.startswith("DUALCAN_") and k != "LD_LIBRARY_PATH"}
    env.update(DUALCAN_SIM_BUS=bus_name, DUALCAN_SIM_ECUS="0")
    return env


def test_installed_library_found_by_the_loader_finds_the_simulator_beside_it(bus_name, install_prefix):
    env = dict(bare_env(bus_name), LD_LIBRARY_PATH=str(install_prefix))
    assert open_can0(env, simulate=True).startswith("opened dualcan can0 (adapter 0 channel 0) at 500000 bit/s")
    assert open_can0(dict(env, DUALCAN_SIMULATE="1")).startswith("opened")


def test_errors_name_the_file_tried(bus_name, tmp_path):
    env = bare_env(bus_name)
    missing = str(tmp_path / "libdualcan.so.0")
    said = open_can0(dict(env, DUALCAN_LIBRARY=missing))
    assert said.startswith(f"CanInterfaceNotImplementedError dualcan: cannot load {missing} (from DUALCAN_LIBRARY)")
    assert said.endswith("; set DUALCAN_LIBRARY to the path of libdualcan.so.0 (build/default/libdualcan.so.0 of "
                         "a build), or unset it to use the installed libdualcan0 package"), said
    try:
        ctypes.CDLL("libdualcan.so.0")
    except OSError:
        said = open_can0(env)  # nothing set, nothing installed
        assert said.startswith("CanInterfaceNotImplementedError dualcan: cannot load libdualcan.so.0 "
                               "(from the loader's search path): "), said
        assert said.endswith("; install the libdualcan0 package, or set DUALCAN_LIBRARY to the path of "
                             "libdualcan.so.0 (build/default/libdualcan.so.0 of a build)"), said
    env["DUALCAN_LIBRARY"] = os.environ["DUALCAN_LIBRARY"]
    no_sim = str(tmp_path / "libch375.so")
    assert open_can0(dict(env, DUALCAN_SIM_LIBRARY=no_sim), simulate=True) == (
        f"CanInterfaceNotImplementedError dualcan: simulated adapter not found (looked for {no_sim})")


def test_without_hardware_nor_simulator_the_open_says_why(bus_name):
    try:
        ctypes.CDLL("libch375.so")
        pytest.skip("this machine has the adapters' USB host library")
    except OSError:
        pass
    env = dict(bare_env(bus_name), DUALCAN_LIBRARY=os.environ["DUALCAN_LIBRARY"])
    said = open_can0(env)
    # The tool's words, with the python spelling of its --simulate.
    assert said == ("CanInitializationError dualcan: can0: host library libch375.so not found "
                    "(install dualcan, or use simulate=True for the simulated adapter)"), said


def test_an_absent_adapter_in_the_words_of_the_installed_tool(bus_name, install_prefix):
    # Both find the installed USB host library; what it tells of adapter 2
    # (none plugged in, say) reads the same from either.
    tool = next(p / "bin" / "dualcan" for p in install_prefix.parents if (p / "bin" / "dualcan").exists())
    env = dict(bare_env(bus_name), LD_LIBRARY_PATH=str(install_prefix))
    said = subprocess.run([str(tool), "dump", "can4", "-n", "1"], capture_output=True, text=True, timeout=30, env=env)
    assert said.returncode != 0 and said.stderr.startswith("dualcan dump: "), said.stderr
    line = said.stderr.splitlines()[0][len("dualcan dump: "):]
    python_line = line.replace("--simulate", "simulate=True")  # the python spelling of the option
    assert open_can0(env, channel="can4") == f"CanInitializationError dualcan: can4: {python_line}"


def test_the_same_lines_as_the_tool():
    table = os.environ.get("DUALCAN_OPEN_FAILURE_TABLE", "")
    if not os.access(table, os.X_OK):
        pytest.skip(f"the tool's open failure table is not built ({table!r})")
    tool = subprocess.run([table], capture_output=True, text=True, timeout=30, check=True).stdout.splitlines()
    node = "/dev/bus/usb/001/002"
    ours = [f"cause {name}: " + line.format(n=7, present=3, node=node).replace("simulate=True", "--simulate")
            for name, line in adapters.LINES.items()]
    ours += [f"usb {reason}: " + adapters.usb_failure_line(adapters.UsbOpenFailure(7, reason, 3, 1, 2))
             .replace("simulate=True", "--simulate") for reason in range(8)]
    assert ours == tool


@pytest.mark.parametrize("arch", ["x86", "x64"])
def test_on_windows_the_dll_of_the_interpreters_bitness_is_chosen(arch, tmp_path, monkeypatch):
    from can_dualcan import library
    monkeypatch.setattr(library, "WINDOWS", True)
    monkeypatch.setattr(library, "WINDOWS_ARCH", arch)
    monkeypatch.setattr(library, "LIBRARY_NAME", "dualcan.dll")
    unpacked = tmp_path / "dualcan-windows"
    package = tmp_path / "can_dualcan"
    (package / arch).mkdir(parents=True)
    (package / arch / "dualcan.dll").write_bytes(b"")
    own = str(tmp_path / "mine.dll")
    cases = [
        (own, str(package), own),  # a file named is taken as it is
        (str(unpacked), str(package), str(unpacked / arch / "dualcan.dll")),  # a folder: its x86/ or x64/
        (None, str(package), str(package / arch / "dualcan.dll")),  # beside the package
        (None, str(tmp_path / "empty"), "dualcan.dll"),  # else the loader's search
    ]
    unpacked.mkdir()
    for explicit, package_dir, expected in cases:
        assert library.library_path(explicit, package_dir) == expected, (explicit, package_dir)
