"""Adapters open in this process, shared by the buses of their two channels.

Opening an adapter that is already open would restart both of its channels,
so each adapter is opened by its first bus and closed after its last."""

import ctypes
import threading

from can import CanInitializationError

from . import library
from .library import DEVICE_TYPE, MAX_DEVICES

_lock = threading.Lock()
_in_use = {}  # device index -> set of channel indices with a bus


# What the dualcan tool says of an adapter out of reach, word for word, with
# simulate=True for its --simulate; {n} is the adapter's number.
LINES = {
    "host library missing": f"host library {library.HOST_LIBRARY_NAME} not found "
                            "(install dualcan, or use simulate=True for the simulated adapter)",
    "simulator silent": "simulated adapter {n} does not answer",
    "silent": "adapter {n} does not answer (not plugged in, or in use by another program); "
              "simulate=True uses the simulated adapter",
    "usb none plugged": "no adapter is plugged in; simulate=True uses the simulated adapter",
    "usb beyond": "no adapter {n}: {present} plugged in (numbered from 0)",
    "usb no access": "adapter {n} is plugged in but {node} is not open to you: "
                     "install the udev rule 60-dualcan-ch375.rules and join the group plugdev",
    "usb busy": "adapter {n} is held by another process",
    "usb silent": "adapter {n} is plugged in but does not answer",
}


class UsbOpenFailure(ctypes.Structure):
    """Why our USB host library's last open failed, from its dualcanUsbOpenFailure."""

    _fields_ = [(name, ctypes.c_uint32) for name in ("index", "reason", "present", "bus", "address")]


USB_OPEN_FAILURE_SYMBOL = "dualcanUsbOpenFailure"
# UsbOpenFailure.reason -> line; opened means the adapter then did not identify itself.
USB_REASONS = {0: "usb silent", 2: "usb none plugged", 3: "usb beyond", 4: "usb no access", 5: "usb busy",
               6: "usb silent"}


def _simulator_says(lib):
    try:
        function = lib.simulator.dualcanSimOpenFailure
    except AttributeError:
        return ""
    function.restype = ctypes.c_char_p
    function.argtypes = ()
    text = function()
    return text.decode(errors="replace") if text else ""


def _usb_host_library_says(host, device):
    """The line for the reason our USB host library gives, or "" from another host library."""
    try:
        function = getattr(host, USB_OPEN_FAILURE_SYMBOL)
    except AttributeError:
        return ""
    function.restype = ctypes.c_int
    function.argtypes = (ctypes.POINTER(UsbOpenFailure),)
    failure = UsbOpenFailure()
    return usb_failure_line(failure) if function(ctypes.byref(failure)) == 1 else ""


def usb_failure_line(failure):
    """The line for a UsbOpenFailure, or "" when it says no more than the general line."""
    if failure.reason not in USB_REASONS:
        return ""
    node = f"/dev/bus/usb/{failure.bus:03d}/{failure.address:03d}"
    return LINES[USB_REASONS[failure.reason]].format(n=failure.index, present=failure.present, node=node)


def open_failure(lib, device):
    """Why an adapter did not open, in the words of the dualcan tool."""
    if lib.simulator is not None:
        return _simulator_says(lib) or LINES["simulator silent"].format(n=device)
    try:
        host = library.open_library(library.HOST_LIBRARY_NAME)
    except OSError:
        return LINES["host library missing"]
    return _usb_host_library_says(host, device) or LINES["silent"].format(n=device)


def acquire(lib, device, channel, name):
    """Opens the adapter unless a bus of this process has it open already."""
    with _lock:
        channels = _in_use.get(device)
        if channels is not None and channel in channels:
            raise CanInitializationError(f"dualcan: {name} is already in use by another bus of this process")
        if channels is None:
            if lib.simulator is None:
                library.note_adapter_opened()
            if lib.VCI_OpenDevice(DEVICE_TYPE, device, 0) != 1:
                raise CanInitializationError(f"dualcan: {name}: {open_failure(lib, device)}")
            channels = _in_use[device] = set()
        channels.add(channel)


def release(lib, device, channel):
    """Takes the channel off the bus; closes the adapter with its last channel."""
    with _lock:
        channels = _in_use.get(device)
        if channels is None or channel not in channels:
            return
        channels.discard(channel)
        if channels:
            lib.VCI_ResetCAN(DEVICE_TYPE, device, channel)
            return
        del _in_use[device]
        lib.VCI_CloseDevice(DEVICE_TYPE, device)


def present_channels(lib):
    """(device, channel) of every adapter that answers, and of those open here."""
    found = []
    with _lock:
        if lib.simulator is None:
            library.note_adapter_opened()
        for device in range(MAX_DEVICES):
            if device in _in_use:
                found.extend((device, c) for c in range(library.CHANNELS_PER_DEVICE))
                continue
            if lib.VCI_OpenDevice(DEVICE_TYPE, device, 0) == 1:
                found.extend((device, c) for c in range(library.CHANNELS_PER_DEVICE))
                lib.VCI_CloseDevice(DEVICE_TYPE, device)
    return found
