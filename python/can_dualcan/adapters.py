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


def _text_of(handle, symbol):
    """The line a library's open-failure export gives, or "" when it has none."""
    try:
        function = getattr(handle, symbol)
    except AttributeError:
        return ""
    function.restype = ctypes.c_char_p
    function.argtypes = ()
    text = function()
    return text.decode(errors="replace") if text else ""


def open_failure(lib, device):
    """Why an adapter did not open, in the words of the dualcan tool."""
    if lib.simulator is not None:
        return _text_of(lib.simulator, "dualcanSimOpenFailure") or f"simulated adapter {device} does not answer"
    try:
        library.open_library(library.HOST_LIBRARY_NAME)
    except OSError:
        return f"host library {library.HOST_LIBRARY_NAME} not found (install dualcan, or use simulate=True for the simulated adapter)"
    return f"adapter {device} does not answer (not connected, or in use by another program)"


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
