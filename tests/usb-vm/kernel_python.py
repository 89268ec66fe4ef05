"""python-can's socketcan interface over the kernel driver, in the VM guest.

can0 and can1 are the two channels of the emulated adapter, on one simulated
bus. The bus's far end answers frames below 0x200 (id + 0x100), so the checks
use identifiers from 0x200 up and pass over the far end's frames. Prints
"ok:"/"FAIL:" lines and "KERNEL-PYTHON: PASS|FAIL" last.
"""
import select
import sys
import time

import can

FAILS = 0


def check(cond, what):
    global FAILS
    print(("ok:   " if cond else "FAIL: ") + what, flush=True)
    if not cond:
        FAILS += 1


def show(msg):
    """candump's short form: channel, id#data, flags."""
    if msg is None:
        return "nothing"
    flags = "".join(f for f, on in (("R", msg.is_remote_frame), ("E", msg.is_error_frame), (" rx", msg.is_rx)) if on)
    ident = ("%08X" if msg.is_extended_id else "%03X") % msg.arbitration_id
    return "%s %s#%s [%d] %s" % (msg.channel or "-", ident, bytes(msg.data).hex().upper(), msg.dlc, flags)


def recv_own(bus, timeout=5.0):
    """The next frame that is not the far end's answer, or None."""
    end = time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return None
        msg = bus.recv(timeout=left)
        if msg is None:
            return None
        if msg.is_error_frame or msg.is_extended_id or msg.arbitration_id >= 0x200:
            return msg


def gadget_status(arg1, arg2=0):
    """Asks the emulated adapter for a status report (see test_control.h)."""
    with open("/tmp/gadget.req", "w") as f:
        f.write("T 0 %d %d\n" % (arg1, arg2))


def main():
    bus0 = can.Bus(channel="can0", interface="socketcan", receive_own_messages=True)
    bus1 = can.Bus(channel="can1", interface="socketcan")
    try:
        # send and receive: standard, extended, remote, every length
        table = [
            can.Message(arbitration_id=0x2A0, is_extended_id=False, data=b""),
            can.Message(arbitration_id=0x2A1, is_extended_id=False, data=b"\x11\x22\x33"),
            can.Message(arbitration_id=0x12345678, is_extended_id=True, data=bytes(range(8))),
            can.Message(arbitration_id=0x2A2, is_extended_id=False, is_remote_frame=True, dlc=4),
        ]
        for sent in table:
            t0 = time.time()
            bus0.send(sent, timeout=2.0)
            got = recv_own(bus1)
            same = (got is not None and got.arbitration_id == sent.arbitration_id
                    and got.is_extended_id == sent.is_extended_id
                    and got.is_remote_frame == sent.is_remote_frame and got.dlc == sent.dlc
                    and (sent.is_remote_frame or bytes(got.data) == bytes(sent.data)))
            check(same and got.is_rx and got.channel == "can1" and abs(got.timestamp - t0) < 5,
                  "can0 -> can1 %s: received %s" % (show(sent), show(got)))
            echo = recv_own(bus0)
            check(echo is not None and echo.arbitration_id == sent.arbitration_id and not echo.is_rx,
                  "can0 echoes its own frame, is_rx False: %s" % show(echo))

        # filters: in the kernel, one identifier and a masked range
        bus1.set_filters([{"can_id": 0x310, "can_mask": 0x7FF, "extended": False},
                          {"can_id": 0x1ABC0000, "can_mask": 0x1FFF0000, "extended": True}])
        for ident, ext in [(0x311, False), (0x310, False), (0x1ABD0000, True), (0x1ABC1234, True), (0x320, False)]:
            bus0.send(can.Message(arbitration_id=ident, is_extended_id=ext, data=b"\x01"), timeout=2.0)
        got = []
        while True:  # until 3 s without a frame: on a loaded machine the last may be late
            msg = bus1.recv(timeout=3.0)
            if msg is None:
                break
            got.append(msg.arbitration_id)
        check(got == [0x310, 0x1ABC1234], "filters pass 0x310 and 0x1ABC1234 only: got %s" % [hex(i) for i in got])
        bus1.set_filters(None)

        # fileno: select() wakes when a frame is there, and recv then has it
        fd = bus1.fileno()
        idle, _, _ = select.select([fd], [], [], 0.2)
        while idle and bus1.recv(timeout=0) is not None:  # far end's stragglers
            idle, _, _ = select.select([fd], [], [], 0.2)
        bus0.send(can.Message(arbitration_id=0x2F0, is_extended_id=False, data=b"\xAB"), timeout=2.0)
        deadline = time.monotonic() + 5
        msg = None
        while msg is None and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 5.0)
            if not ready:
                break
            m = bus1.recv(timeout=0)
            if m is not None and m.arbitration_id == 0x2F0:
                msg = m
        check(isinstance(fd, int) and fd >= 0 and msg is not None and bytes(msg.data) == b"\xAB",
              "fileno %d: select() woke and recv(timeout=0) gave %s" % (fd, show(msg)))

        # error frames: the adapter reports frames lost in it; python-can
        # gives the controller error frame with the overflow bit
        while bus0.recv(timeout=0.2) is not None:
            pass
        gadget_status(4096)
        err = None
        deadline = time.monotonic() + 5
        while err is None and time.monotonic() < deadline:
            m = bus0.recv(timeout=1.0)
            if m is not None and m.is_error_frame:
                err = m
        check(err is not None and err.arbitration_id & 0x004 and err.data[1] & 0x01,
              "error frame: controller problem, rx overflow: %s" % show(err))
    finally:
        bus0.shutdown()
        bus1.shutdown()
    print("KERNEL-PYTHON: %s (%d failed)" % ("PASS" if FAILS == 0 else "FAIL", FAILS), flush=True)
    return 0 if FAILS == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
