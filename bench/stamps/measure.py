#!/usr/bin/env python3
"""How far received frames' host times are from when they were on the bus,
on the simulated adapter. A sender on can0 writes its wall-clock send time
(microseconds, little-endian) into each payload; a reader on the far
adapter (can2, and can3 with --channels 2) takes each frame's time from
`dualcan dump -L -t a`, from python's recv() or from a `dump -w` capture,
and the error is that time minus the send time. Prints median, 99% and
largest error, how many frames were stamped before they were sent, and how
many steps back each log took.

  measure.py --build build/default --reader dump --ppm 500 --seconds 60
  measure.py --check   (CI: a few seconds of each reader, loose bounds)

Run it with a python that has python-can; paths come from DUALCAN_LIBRARY,
DUALCAN_SIM_LIBRARY and DUALCAN_TOOL when set, else from --build.
"""
import argparse
import os
import pathlib
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time

SENDER = r"""
import struct, sys, time, can
from can_dualcan.bus import DualcanBus
rate, seconds, errors = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3] == "1"
bus = DualcanBus(channel="can0", bitrate=500000)
# A frame at another bit rate: the far channels see bus errors.
wrong = DualcanBus(channel="can1", bitrate=250000) if errors else None
next_wrong = time.monotonic()
period, end, n = 1.0 / rate, time.monotonic() + seconds, 0
next_at = time.monotonic()
while time.monotonic() < end:
    bus.send(can.Message(arbitration_id=0x100, is_extended_id=False,
                         data=struct.pack("<Q", time.time_ns() // 1000)))
    n += 1
    if wrong is not None and time.monotonic() >= next_wrong:
        next_wrong += 0.3
        try:
            wrong.send(can.Message(arbitration_id=0x7FF, is_extended_id=False, data=b"\x01"))
        except can.CanError:
            pass
    next_at += period
    wait = next_at - time.monotonic()
    if wait > 0:
        time.sleep(wait)
bus.shutdown()
if wrong is not None:
    wrong.shutdown()
print(n)
"""

READER = r"""
import struct, sys, time, can
from can_dualcan.bus import DualcanBus
channels, seconds, backlog_s = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
buses = [DualcanBus(channel=f"can{2 + c}", bitrate=500000, error_frames=True) for c in range(channels)]
print("ready", flush=True)
time.sleep(backlog_s)  # frames wait in the library meanwhile
end = time.monotonic() + seconds
last = {}
while time.monotonic() < end:
    for b in buses:
        m = b.recv(0.001)
        if m is None:
            continue
        if m.is_error_frame:
            print("E", b.channel, m.timestamp)
        elif m.arbitration_id == 0x100 and len(m.data) == 8:
            print("F", b.channel, m.timestamp, struct.unpack("<Q", bytes(m.data))[0], time.time())
for b in buses:
    b.shutdown()
"""


def wait_for(path, text):
    deadline = time.monotonic() + 30
    while text not in pathlib.Path(path).read_text():
        if time.monotonic() > deadline:
            sys.exit("the reader did not start")
        time.sleep(0.05)


def stats(errors_us):
    v = sorted(abs(e) for e in errors_us)
    if not v:
        return "no frames"
    q = lambda f: v[min(len(v) - 1, int(f * len(v)))]
    early = sum(1 for e in errors_us if e < 0)
    return (f"n {len(v):6d}  median {q(0.5) / 1000:8.3f} ms  99% {q(0.99) / 1000:8.3f} ms  max {v[-1] / 1000:8.3f} ms"
            f"  before-send {early} (earliest {min(errors_us) / 1000:+.3f} ms)")


def steps_back(times):
    return sum(1 for a, b in zip(times, times[1:]) if b < a)


def main():
    a = arguments()
    if not a.check:
        print(run(a)[0])
        return
    # Bounded cases for CI: today's faults were a whole backlog (seconds),
    # hundreds of milliseconds at a start, and steps back of 12-200 ms.
    failed = False
    for reader, channels, ppm in (("dump", 2, -500), ("python", 1, 500), ("pcapng", 2, 0)):
        a.reader, a.channels, a.ppm, a.seconds, a.errors = reader, channels, ppm, 3.0, True
        line, p99_us, back, n = run(a)
        ok = n > 0 and p99_us <= a.check_p99_ms * 1000 and back == 0
        failed = failed or not ok
        print(("ok   " if ok else "FAIL ") + line, flush=True)
    sys.exit(1 if failed else 0)


def arguments():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/default")
    ap.add_argument("--python", help="the can_dualcan package's folder (default: this tree's python/)")
    ap.add_argument("--reader", choices=["dump", "python", "pcapng"], default="dump")
    ap.add_argument("--channels", type=int, default=1)
    ap.add_argument("--ppm", type=int, default=0)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--rate", type=float, default=1000)
    ap.add_argument("--backlog", type=int, default=2000, help="frames waiting when a python reader starts")
    ap.add_argument("--errors", action="store_true", help="a 250k sender on can1 makes error frames")
    ap.add_argument("--check", action="store_true", help="the bounded cases CI runs; fails on a bound")
    ap.add_argument("--check-p99-ms", type=float, default=20.0)
    return ap.parse_args()


def run(a):
    build = pathlib.Path(a.build).resolve()
    if a.python is None:
        a.python = str(pathlib.Path(__file__).resolve().parents[2] / "python")
    env = dict(os.environ)
    env.setdefault("DUALCAN_LIBRARY", str(build / "libdualcan.so.0"))
    env.setdefault("DUALCAN_SIM_LIBRARY", str(build / "sim" / "libch375.so"))
    env.setdefault("DUALCAN_TOOL", str(build / "tools" / "dualcan"))
    env.update(DUALCAN_SIM_BUS=f"stamps{os.getpid()}{a.reader}{a.channels}", DUALCAN_SIM_ECUS="0",
               DUALCAN_SIMULATE="1", DUALCAN_SIM_CLOCK_PPM=str(a.ppm),
               PYTHONPATH=a.python + os.pathsep + env.get("PYTHONPATH", ""))
    tool = env["DUALCAN_TOOL"]
    names = " ".join(f"can{2 + c}" for c in range(a.channels)).split()
    capture = os.path.join(tempfile.gettempdir(), f"stamps{os.getpid()}.pcapng")
    backlog_s = a.backlog / a.rate if a.reader == "python" else 0.0
    # The reader writes to a file: a pipe read only at the end would stall it.
    log_path = os.path.join(tempfile.gettempdir(), f"stamps{os.getpid()}.out")
    log = open(log_path, "w")
    if a.reader == "python":
        reader = subprocess.Popen([sys.executable, "-c", READER, str(a.channels), str(a.seconds), str(backlog_s)],
                                  env=env, stdout=log, text=True)
        wait_for(log_path, "ready")
    else:
        cmd = [tool, "dump", "--simulate", "-L", "-t", "a", "-e"] + names
        if a.reader == "pcapng":
            cmd[2:2] = ["-w", capture]
        reader = subprocess.Popen(cmd, env=env, stdout=log, stderr=subprocess.PIPE, text=True)
        reader.stderr.readline()  # listening
    sender = subprocess.run([sys.executable, "-c", SENDER, str(a.rate), str(a.seconds + backlog_s),
                             "1" if a.errors else "0"], env=env, capture_output=True, text=True)
    time.sleep(0.3)
    if a.reader != "python":
        reader.send_signal(signal.SIGINT)
    reader.wait()
    log.close()
    out = pathlib.Path(log_path).read_text()
    os.unlink(log_path)
    frames, per_log = [], {}
    if a.reader == "pcapng":
        frames, per_log = read_pcapng(capture)
        os.unlink(capture)
    elif a.reader == "python":
        for line in out.splitlines():
            w = line.split()
            if not w or w[0] not in ("F", "E"):
                continue
            t = round(float(w[2]) * 1e6)
            per_log.setdefault(w[1], []).append(t)
            if w[0] == "F":
                frames.append(t - int(w[3]))
    else:
        for line in out.splitlines():
            m = re.match(r"\((\d+)\.(\d{6})\) (\S+) (\S+)#(\S*)", line)
            if not m:
                continue
            t = int(m.group(1)) * 1000000 + int(m.group(2))
            per_log.setdefault("adapter", []).append(t)
            if m.group(4) == "100" and len(m.group(5)) == 16:
                frames.append(t - struct.unpack("<Q", bytes.fromhex(m.group(5)))[0])
    sent = sender.stdout.strip() or sender.stderr.strip()[-200:]
    back = sum(steps_back(v) for v in per_log.values())
    errs = sum(1 for line in out.splitlines() if line.startswith("E ") or re.search(r" 2[0-9A-F]{7}#", line))
    line = f"{a.reader:6s} ch {a.channels} ppm {a.ppm:+5d} sent {sent:>6s}  {stats(frames)}  error-frames {errs}  steps-back {back}"
    v = sorted(abs(e) for e in frames)
    return line, (v[min(len(v) - 1, int(0.99 * len(v)))] if v else 0), back, len(v)


def read_pcapng(path):
    """Enhanced packet blocks: interface, microsecond time, SocketCAN frame."""
    data = pathlib.Path(path).read_bytes()
    frames, per_log, at = [], {}, 0
    while at + 12 <= len(data):
        kind, length = struct.unpack_from("<II", data, at)
        if kind == 6:
            iface, hi, lo, cap = struct.unpack_from("<IIII", data, at + 8)
            t = (hi << 32) | lo
            pkt = data[at + 28: at + 28 + cap]
            per_log.setdefault("adapter", []).append(t)
            can_id = struct.unpack_from(">I", pkt, 0)[0] if len(pkt) >= 16 else 0
            if (can_id & 0x1FFFFFFF) == 0x100 and pkt[4] == 8:
                frames.append(t - struct.unpack_from("<Q", pkt, 8)[0])
        at += max(length, 12)
    return frames, per_log


if __name__ == "__main__":
    main()
