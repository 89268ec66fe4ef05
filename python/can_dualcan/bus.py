"""DualcanBus: one channel of an adapter as a python-can bus."""

import collections
import ctypes
import struct
import threading
import time

import can
from can import BusState, CanInitializationError, CanOperationError, Message

from . import adapters, library, settings
from .library import (
    CHANNEL_DEFAULT,
    DEVICE_TYPE,
    ERR_NOT_OPEN,
    ERR_STATUS_ERROR_PASSIVE,
    REF_STATUS,
    STATUS_FLAG_BUS_OFF,
    STATUS_NONE,
    WAIT_UNITS_PER_MS,
    CanFrame,
    ErrorInfo,
    InitConfig,
)
from .stamps import StampClock

RECEIVE_BATCH = 64
WAIT_SLICE_S = 0.05  # the longest a foreign call waits: shutdown and Ctrl-C get in between
WORK_MODE_LISTEN_ONLY = 1

# CanFrame, field by field, for unpacking a whole batch at once.
_FRAME_LAYOUT = struct.Struct("<IIBBBBB8s3x")
assert _FRAME_LAYOUT.size == ctypes.sizeof(CanFrame)


class DualcanBus(can.BusABC):
    """A channel of a two-channel USB-to-CAN adapter.

    :param channel: "can0" .. "can31" (adapter n // 2, channel n % 2) or the number.
    :param bitrate: one of the adapter's 15 bit rates (default 500000).
    :param btr0, btr1: a raw timing key instead of a bit rate.
    :param listen_only: receive without ever acknowledging or sending.
    :param simulate: use the simulated adapter (also DUALCAN_SIMULATE=1).

    Sending is synchronous: ``send`` returns once the adapter took the frame,
    so its ``timeout`` is not needed. Other keyword arguments that python-can
    passes to every interface are accepted and ignored.
    """

    def __init__(
        self,
        channel=0,
        can_filters=None,
        bitrate=None,
        btr0=None,
        btr1=None,
        listen_only=False,
        simulate=None,
        **kwargs,
    ):
        self._closed = True  # until the adapter is open: shutdown() has nothing to do
        self._started = False
        if kwargs.get("fd") and settings.parse_flag(kwargs["fd"], "fd"):
            raise ValueError("dualcan: the adapters carry classic CAN frames only, not CAN FD")
        self._number, self._device, self._index = settings.parse_channel(channel)
        self.channel = settings.channel_name(self._number)
        self._timing = settings.timing_key(bitrate, btr0, btr1)
        self._listen_only = settings.parse_flag(listen_only, "listen_only")
        simulated = library.simulate_from_env() if simulate is None else settings.parse_flag(simulate, "simulate")

        self._lib = library.load(simulated)
        self._queue = collections.deque()  # (message, already filtered)
        self._raw = bytearray(_FRAME_LAYOUT.size * RECEIVE_BATCH)
        self._frames = (CanFrame * RECEIVE_BATCH).from_buffer(self._raw)
        self._clock = StampClock()
        self._receive_lock = threading.Lock()
        self._send_lock = threading.Lock()
        self._adapter_filter = None
        self.channel_info = (
            f"dualcan {self.channel} (adapter {self._device} channel {self._index}) at "
            f"{settings.describe_timing(self._timing)}{', listen only' if self._listen_only else ''}"
            f"{', simulated' if simulated else ''}"
        )

        adapters.acquire(self._lib, self._device, self._index, self.channel)
        self._closed = False
        try:
            super().__init__(channel=self.channel, can_filters=can_filters, **kwargs)
            self._start_channel(CanInitializationError)
        except BaseException:
            self.shutdown()
            raise
        self._started = True

    # --- setup -----------------------------------------------------------

    def _start_channel(self, error):
        hw = self._adapter_filter
        config = InitConfig(
            acceptCode=hw.code if hw else 0,
            acceptMask=hw.mask if hw else 0xFFFFFFFF,
            filterMode=1 if hw else 0,
            timingHigh=self._timing >> 8,
            timingLow=self._timing & 0xFF,
            workMode=WORK_MODE_LISTEN_ONLY if self._listen_only else 0,
        )
        lib = self._lib
        if lib.VCI_InitCAN(DEVICE_TYPE, self._device, self._index, ctypes.byref(config)) != 1:
            raise error(f"dualcan: {self.channel}: the adapter did not take the channel setup")
        # The channel is off the bus now. What it received before is stale on a
        # first start; on a restart it was judged by the previous filter, so
        # python-can's own check decides.
        while self._read_batch(0.0, adapter_filtered=False, keep=self._started) == RECEIVE_BATCH:
            pass
        if lib.VCI_StartCAN(DEVICE_TYPE, self._device, self._index) != 1:
            raise error(f"dualcan: {self.channel}: the adapter did not start the channel")

    def _apply_filters(self, filters):
        self._adapter_filter = settings.adapter_filter(filters)
        if not self._started:
            return  # __init__ starts the channel with them
        with self._receive_lock:
            self._check_open()
            self._start_channel(CanOperationError)

    # --- receive ---------------------------------------------------------

    def _check_open(self):
        if self._closed:
            raise CanOperationError(f"dualcan: {self.channel} is shut down")

    def _read_batch(self, wait_s, adapter_filtered=True, keep=True):
        """Moves up to a batch of frames into the queue (or discards them),
        waiting up to wait_s for the first; the number read."""
        wait_ms = int(wait_s * 1000)
        n = self._lib.VCI_Receive(
            DEVICE_TYPE, self._device, self._index, self._frames, RECEIVE_BATCH, wait_ms * WAIT_UNITS_PER_MS
        )
        if n == 0 or not keep:
            return n
        mono, epoch = time.monotonic(), time.time()
        records = list(_FRAME_LAYOUT.iter_unpack(memoryview(self._raw)[: n * _FRAME_LAYOUT.size]))
        times = self._clock.map_batch([r[1] for r in records], mono, epoch)
        hw = self._adapter_filter if adapter_filtered else None
        name, push = self.channel, self._queue.append
        for (ident, _stamp, _valid, _mode, remote, extended, length, data), stamp in zip(records, times):
            if hw is not None and bool(extended) != hw.extended:
                continue  # the adapter's filter is exact for one format only
            push(
                (
                    Message(
                        timestamp=stamp,
                        arbitration_id=ident,
                        is_extended_id=bool(extended),
                        is_remote_frame=bool(remote),
                        dlc=length,
                        data=b"" if remote else data[: min(length, 8)],
                        channel=name,
                    ),
                    hw is not None,
                )
            )
        return n

    def _link_down(self):
        info = ErrorInfo()
        self._lib.VCI_ReadErrInfo(DEVICE_TYPE, self._device, self._index, ctypes.byref(info))
        return bool(info.code & ERR_NOT_OPEN)

    def _recv_internal(self, timeout):
        if self._queue:
            return self._queue.popleft()
        deadline = None if timeout is None else time.monotonic() + max(timeout, 0.0)
        while True:
            with self._receive_lock:
                self._check_open()
                if deadline is None:
                    wait = WAIT_SLICE_S
                else:
                    wait = min(WAIT_SLICE_S, max(deadline - time.monotonic(), 0.0))
                if wait == 0.0 and self._lib.VCI_GetReceiveNum(DEVICE_TYPE, self._device, self._index) == 0:
                    got = 0  # a poll: spares the library's 1 ms sleep on an empty ring
                else:
                    got = self._read_batch(wait)
                if got == 0 and self._link_down():
                    raise CanOperationError(
                        f"dualcan: {self.channel}: adapter {self._device} is no longer open (unplugged?)"
                    )
            if self._queue:
                return self._queue.popleft()
            if deadline is not None and time.monotonic() >= deadline:
                return None, False

    # --- send ------------------------------------------------------------

    def send(self, msg, timeout=None):
        frame = _to_frame(msg)
        with self._send_lock:
            self._check_open()
            if self._lib.VCI_Transmit(DEVICE_TYPE, self._device, self._index, ctypes.byref(frame), 1) == 1:
                return
        info = ErrorInfo()
        self._lib.VCI_ReadErrInfo(DEVICE_TYPE, self._device, CHANNEL_DEFAULT, ctypes.byref(info))
        raise CanOperationError(
            f"dualcan: {self.channel}: the adapter refused the frame (error bits 0x{info.code:04X})",
            error_code=info.code,
        )

    # --- state -----------------------------------------------------------

    @property
    def state(self):
        if self._closed or self._link_down():
            return BusState.ERROR
        word = ctypes.c_uint16(STATUS_NONE)  # left as is when the adapter reports no status
        ok = self._lib.VCI_GetReference(DEVICE_TYPE, self._device, self._index, REF_STATUS, ctypes.byref(word))
        if ok == 1 and word.value != STATUS_NONE and word.value & STATUS_FLAG_BUS_OFF:
            return BusState.ERROR
        info = ErrorInfo()
        self._lib.VCI_ReadErrInfo(DEVICE_TYPE, self._device, self._index, ctypes.byref(info))
        return BusState.PASSIVE if info.code & ERR_STATUS_ERROR_PASSIVE else BusState.ACTIVE

    @state.setter
    def state(self, new_state):
        raise NotImplementedError("dualcan: the bus state is reported by the adapter, not set")

    def shutdown(self):
        if self._closed:
            return
        self._closed = True
        super().shutdown()
        # A recv in another thread finishes its slice, then sees the bus closed.
        with self._receive_lock, self._send_lock:
            adapters.release(self._lib, self._device, self._index)

    @staticmethod
    def _detect_available_configs():
        try:
            lib = library.load(library.simulate_from_env())
        except can.CanError:
            return []
        return [
            {"interface": "dualcan", "channel": settings.channel_name(d * library.CHANNELS_PER_DEVICE + c)}
            for d, c in adapters.present_channels(lib)
        ]


def _to_frame(msg):
    if msg.is_fd:
        raise ValueError("dualcan: the adapters carry classic CAN frames only, not CAN FD")
    if msg.is_error_frame:
        raise ValueError("dualcan: error frames cannot be sent")
    limit = settings.EXTENDED_ID_MASK if msg.is_extended_id else settings.STANDARD_ID_MASK
    if not 0 <= msg.arbitration_id <= limit:
        kind = "extended" if msg.is_extended_id else "standard"
        raise ValueError(f"dualcan: 0x{msg.arbitration_id:X} is not a {kind} identifier")
    data = bytes(msg.data or b"")
    if len(data) > 8 or not 0 <= msg.dlc <= 15 or (len(data) > msg.dlc and not msg.is_remote_frame):
        raise ValueError(f"dualcan: a frame carries a DLC of 0..15 and up to 8 bytes, not {msg.dlc} and {len(data)}")
    frame = CanFrame()
    frame.id = msg.arbitration_id
    frame.extended = 1 if msg.is_extended_id else 0
    frame.remote = 1 if msg.is_remote_frame else 0
    frame.length = msg.dlc
    if not msg.is_remote_frame:
        ctypes.memmove(frame.data, data, len(data))
    return frame
