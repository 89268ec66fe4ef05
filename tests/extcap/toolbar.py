"""Drives dualcan-extcap's toolbar as Wireshark does: the FIFO and the two
control pipes, a frame to send, the Send button; prints every control packet
the capture wrote, one per line as "control command payload".

    python3 toolbar.py EXTCAP INTERFACE WORKDIR FRAME [FRAME...]

EXTCAP_OPTIONS adds the interface's options (--listen-only).
"""
import os
import signal
import struct
import subprocess
import sys
import threading
import time

extcap, interface, work = sys.argv[1:4]
frames = sys.argv[4:]
fifo, ctl_in, ctl_out = (os.path.join(work, n) for n in ("fifo", "ctl_in", "ctl_out"))
for path in (fifo, ctl_in, ctl_out):
    os.mkfifo(path)

options = os.environ.get("EXTCAP_OPTIONS", "").split()
proc = subprocess.Popen([extcap, "--capture", "--extcap-interface", interface, "--fifo", fifo,
                         "--extcap-control-in", ctl_in, "--extcap-control-out", ctl_out] + options)
# The order the extcap opens them in: the FIFO, the pipe to us, the pipe from us.
capture = open(fifo, "rb")
threading.Thread(target=lambda: [None for _ in iter(lambda: capture.read(4096), b"")], daemon=True).start()
from_extcap = open(ctl_out, "rb")
to_extcap = open(ctl_in, "wb", buffering=0)


def packet(control, command, payload=b""):
    return b"T" + struct.pack(">I", len(payload) + 2)[1:] + bytes([control, command]) + payload


packets = []


def read_packets():
    while True:
        header = from_extcap.read(6)
        if len(header) < 6:
            return
        length = int.from_bytes(header[1:4], "big")
        payload = from_extcap.read(length - 2)
        packets.append((header[4], header[5], payload.decode(errors="replace")))


reader = threading.Thread(target=read_packets, daemon=True)
reader.start()
to_extcap.write(packet(0, 0))  # Initialized
for text in frames:
    to_extcap.write(packet(0, 1, text.encode()))  # the frame's text
    to_extcap.write(packet(1, 1))  # Send pressed
deadline = time.monotonic() + 20
while time.monotonic() < deadline and sum(1 for p in packets if p[1] in (6, 8)) < len(frames):
    time.sleep(0.05)
time.sleep(0.3)  # a bus state line that follows
proc.send_signal(signal.SIGTERM)
try:
    status = proc.wait(timeout=10)
except subprocess.TimeoutExpired:
    proc.kill()
    status = "not ended 10 s after SIGTERM"
for control, command, payload in packets:
    print(control, command, payload.rstrip("\n"))
print("exit", status)
