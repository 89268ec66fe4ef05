"""python-can interface for two-channel USB-to-CAN adapters, through libdualcan.

    import can
    with can.Bus(interface="dualcan", channel="can0", bitrate=500000) as bus:
        bus.send(can.Message(arbitration_id=0x123, data=b"\x01\x02", is_extended_id=False))
"""

from .bus import DualcanBus

__all__ = ["DualcanBus"]
__version__ = "0.1.0"
