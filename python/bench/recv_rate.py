"""Frames per second a python-can recv() loop keeps on the simulated bus at its
fastest rate (1 Mbit/s, 8-byte frames), and the CPU it costs, beside the same
frames through `dualcan dump`.

    python3 python/bench/recv_rate.py [--frames N] [--idle-seconds S]

`dualcan gen -g 0` sends N frames flat out on can0 (adapter 0) with an
incrementing payload; the receiver listens on can2 (adapter 1) in a process of
its own. Lost frames are those missing from the payload sequence. CPU is the
receiving process's user + system time (its library's receive worker
included), per second of traffic, and per frame; the idle lines are the same
receivers for a while without traffic. Paths default to build/default, or
come from DUALCAN_LIBRARY, DUALCAN_SIM_LIBRARY and DUALCAN_TOOL.
"""

import argparse
import json
import os
import select
import subprocess
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
BUILD = SOURCE / "build" / "default"


def child(channel, count, idle_seconds):
    """The python-can receiver: counts frames and sequence gaps, prints JSON."""
    sys.path.insert(0, str(SOURCE / "python"))
    from can_dualcan import DualcanBus

    with DualcanBus(channel, bitrate=1000000, simulate=True) as bus:
        print("ready", flush=True)
        if count < 0:
            # Drain rounds: frames wait in the library's ring until told to go.
            rates = []
            for line in sys.stdin:
                wanted = int(line)
                begin = time.perf_counter()
                for _ in range(wanted):
                    if bus.recv(timeout=2.0) is None:
                        break
                rates.append(wanted / (time.perf_counter() - begin))
                print(json.dumps({"rate": rates[-1]}), flush=True)
            return
        if idle_seconds:
            end = time.monotonic() + idle_seconds
            while time.monotonic() < end:
                bus.recv(timeout=end - time.monotonic())
            print(json.dumps({"received": 0}), flush=True)
            return
        received = gaps = 0
        previous = None
        first = last = None
        msg = bus.recv(timeout=10.0)
        while msg is not None:
            received += 1
            value = int.from_bytes(msg.data, "little")
            if previous is not None and value != previous + 1:
                gaps += 1
            previous = value
            first = msg.timestamp if first is None else first
            last = msg.timestamp
            if received == count:
                break
            msg = bus.recv(timeout=2.0)
        print(json.dumps({"received": received, "gaps": gaps, "span": (last - first) if received > 1 else 0.0}),
              flush=True)


def wait_for(stream, text, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([stream], [], [], max(end - time.monotonic(), 0))
        if ready:
            line = stream.readline()
            if text in line:
                return
            if not line:
                break
    raise RuntimeError(f"receiver never said {text!r}")


def cpu_so_far(pid):
    """CPU seconds (user + system) a running process has used."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def reap(proc):
    """Waits for the child; its CPU seconds (user + system) in all."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime


def dump_result(path):
    received = gaps = 0
    previous = None
    first = last = None
    for line in Path(path).read_text().splitlines():
        if not line.startswith("("):
            continue
        stamp, _, frame = line.split()
        value = int.from_bytes(bytes.fromhex(frame.split("#")[1]), "little")
        if previous is not None and value != previous + 1:
            gaps += 1
        previous = value
        received += 1
        t = float(stamp.strip("()"))
        first = t if first is None else first
        last = t
    return {"received": received, "gaps": gaps, "span": (last - first) if received > 1 else 0.0}


def run(kind, tool, frames, idle_seconds, work):
    """One receiver against one gen run (or idle_seconds of silence)."""
    if kind == "python-can recv()":
        receiver = subprocess.Popen(
            [sys.executable, __file__, "--child", "can2", str(frames), str(idle_seconds)],
            stdout=subprocess.PIPE, text=True)
        wait_for(receiver.stdout, "ready", 15)
        ready_stream = None
    else:
        out = open(work / "dump.log", "w")
        limit = ["-T", str(int(idle_seconds * 1000))] if idle_seconds else ["-n", str(frames), "-T", "2000"]
        receiver = subprocess.Popen([tool, "dump", "--simulate", "-b", "1M", "-L", "can2", *limit],
                                    stdout=out, stderr=subprocess.PIPE, text=True)
        ready_stream = receiver.stderr
        wait_for(ready_stream, "listening", 15)
    # Start-up (imports, the adapter's open) is left out: CPU from here on.
    cpu_before = cpu_so_far(receiver.pid)
    begin = time.monotonic()
    if not idle_seconds:
        subprocess.run([tool, "gen", "--simulate", "can0", "-b", "1M", "-g", "0", "-L", "8", "-D", "i",
                        "-I", "123", "-n", str(frames)], check=True, stdout=subprocess.DEVNULL)
    cpu = reap(receiver) - cpu_before
    wall = time.monotonic() - begin
    if kind == "python-can recv()":
        result = json.loads(receiver.stdout.read().strip().splitlines()[-1])
    else:
        out.close()
        result = dump_result(work / "dump.log") if not idle_seconds else {"received": 0}
    result.update(cpu=cpu, wall=wall)
    return result


def drain_rates(tool, rounds, frames):
    """recv() rates over frames already waiting: how fast the loop can go."""
    receiver = subprocess.Popen([sys.executable, __file__, "--child", "can2", "-1", "0"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    wait_for(receiver.stdout, "ready", 15)
    rates = []
    for _ in range(rounds):
        subprocess.run([tool, "gen", "--simulate", "can0", "-b", "1M", "-g", "0", "-L", "8", "-D", "i",
                        "-I", "123", "-n", str(frames)], check=True, stdout=subprocess.DEVNULL)
        time.sleep(0.05)  # the last frames reach the ring
        receiver.stdin.write(f"{frames}\n")
        receiver.stdin.flush()
        rates.append(json.loads(receiver.stdout.readline())["rate"])
    receiver.stdin.close()
    receiver.wait(10)
    return sorted(rates)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=80000, help="frames per run (default 80000, about 10 s)")
    parser.add_argument("--idle-seconds", type=float, default=5.0, help="length of the idle runs (default 5)")
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child[0], int(args.child[1]), float(args.child[2]))
        return

    os.environ.setdefault("DUALCAN_LIBRARY", str(BUILD / "libdualcan.so.0"))
    os.environ.setdefault("DUALCAN_SIM_LIBRARY", str(BUILD / "sim" / "libch375.so"))
    tool = os.environ.get("DUALCAN_TOOL", str(BUILD / "tools" / "dualcan"))
    os.environ["DUALCAN_SIM_BUS"] = f"recv-bench-{os.getpid()}"
    os.environ["DUALCAN_SIM_ECUS"] = "0"
    work = BUILD / "python-bench"
    work.mkdir(parents=True, exist_ok=True)

    print(f"{args.frames} frames of 8 bytes at 1 Mbit/s, flat out, can0 -> can2; load average "
          f"{os.getloadavg()[0]:.1f}")
    print("| Receiver | Received / sent | Lost | Frames/s (adapter stamps) | CPU, % of a core "
          "| Idle CPU, % of a core | CPU per frame above idle |")
    print("|---|---|---|---|---|---|---|")
    idle = {}
    for kind in ("python-can recv()", "dualcan dump -L"):
        r = run(kind, tool, 0, args.idle_seconds, work)
        idle[kind] = r["cpu"] / r["wall"]
    for kind in ("python-can recv()", "dualcan dump -L"):
        r = run(kind, tool, args.frames, 0, work)
        lost = args.frames - r["received"]
        rate = (r["received"] - 1) / r["span"] if r["span"] else 0.0
        # CPU over the traffic: the receiver's time from gen's start to its exit.
        share = 100.0 * r["cpu"] / r["wall"]
        above = (r["cpu"] - idle[kind] * r["wall"]) / max(r["received"], 1)
        print(f"| {kind} | {r['received']} / {args.frames} | {lost} ({r['gaps']} gaps) | {rate:,.0f} | "
              f"{share:.1f} % | {100.0 * idle[kind]:.1f} % | {1e6 * above:.1f} us |")
    rates = drain_rates(tool, 10, 2000)
    print(f"\npython-can recv() over 2000 frames already waiting (the ring holds 2047), 10 rounds: "
          f"median {rates[len(rates) // 2]:,.0f} frames/s, slowest {rates[0]:,.0f}, fastest {rates[-1]:,.0f}")
    for path in Path("/dev/shm").glob(f"dualcan-sim-{os.getuid()}-{os.environ['DUALCAN_SIM_BUS']}*"):
        path.unlink(missing_ok=True)


if __name__ == "__main__":
    main()
