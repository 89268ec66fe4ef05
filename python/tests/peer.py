"""The other node of a settings test, in a process of its own: listens on
CHANNEL at RATE, says "ready", sends 456#AABB when a line arrives on
standard input, then prints as JSON the frames it received in all: the
EXPECTED ones (default 0) however long they take, then any more within 0.3 s.

    python3 peer.py CHANNEL RATE [EXPECTED]
"""

import json
import sys
import time

import can
from can_dualcan import DualcanBus


def main():
    channel, rate = sys.argv[1], int(sys.argv[2])
    expected = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    with DualcanBus(channel, bitrate=rate, simulate=True, error_frames=False) as bus:
        print("ready", flush=True)
        sys.stdin.readline()
        bus.send(can.Message(arbitration_id=0x456, data=b"\xaa\xbb", is_extended_id=False))
        got = []
        end = time.monotonic() + 30
        while len(got) < expected and (msg := bus.recv(timeout=max(end - time.monotonic(), 0))) is not None:
            got.append([msg.arbitration_id, bytes(msg.data).hex()])
        while (msg := bus.recv(timeout=0.3)) is not None:
            got.append([msg.arbitration_id, bytes(msg.data).hex()])
        print(json.dumps(got), flush=True)


if __name__ == "__main__":
    main()
