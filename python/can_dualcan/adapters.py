"""Adapters open in this process, shared by the buses of their two channels.

Opening an adapter that is already open would restart both of its channels,
so each adapter is opened by its first bus and closed after its last."""

import threading

from can import CanInitializationError

from . import library
from .library import DEVICE_TYPE, MAX_DEVICES

_lock = threading.Lock()
_in_use = {}  # device index -> set of channel indices with a bus


def _host_library_note():
    """Why no adapter could answer at all, when the host library itself is missing."""
    try:
        library.open_library(library.HOST_LIBRARY_NAME)
    except OSError as e:
        return f"; the adapters' USB host library {library.HOST_LIBRARY_NAME} does not load ({e})"
    return ""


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
                note = _host_library_note() if lib.simulator is None else ""
                raise CanInitializationError(
                    f"dualcan: adapter {device} ({name}) does not answer: not connected, "
                    f"or held by another program{note}"
                )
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
