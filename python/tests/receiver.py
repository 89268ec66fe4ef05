"""Receives COUNT frames on CHANNEL through python-can in a process of its own
and prints each as JSON, with the host time it was taken; "ready" once open.

    python3 receiver.py CHANNEL COUNT [recv|notifier]
"""

import json
import sys
import time

import can
from can_dualcan import DualcanBus


def main():
    channel, count, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3] if len(sys.argv) > 3 else "recv"
    with DualcanBus(channel, simulate=True) as bus:
        print("ready", flush=True)
        if mode == "notifier":
            reader = can.BufferedReader()
            notifier = can.Notifier(bus, [reader], timeout=0.1)
            get = lambda: reader.get_message(timeout=5.0)  # noqa: E731
        else:
            notifier = None
            get = lambda: bus.recv(timeout=5.0)  # noqa: E731
        for _ in range(count):
            msg = get()
            if msg is None:
                break
            print(json.dumps({
                "host": time.time(), "timestamp": msg.timestamp, "id": msg.arbitration_id,
                "extended": msg.is_extended_id, "remote": msg.is_remote_frame, "dlc": msg.dlc,
                "data": bytes(msg.data).hex(), "channel": msg.channel,
            }), flush=True)
        if notifier is not None:
            notifier.stop()


if __name__ == "__main__":
    main()
