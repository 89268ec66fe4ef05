"""DualcanBus: one channel of an adapter as a python-can bus."""

import collections
import contextlib
import ctypes
import select
import struct
import sys
import threading
import time
import weakref

import can
from can import BusState, CanInitializationError, CanOperationError, Message

from . import adapters, library, settings
from .error_frames import ErrorWatch
from .library import (
    CHANNEL_DEFAULT,
    DEVICE_TYPE,
    ERR_NOT_OPEN,
    REF_STATUS,
    STATUS_FLAG_BUS_OFF,
    STATUS_NONE,
    WAIT_UNITS_PER_MS,
    CanFrame,
    ErrorInfo,
    InitConfig,
)
from .readiness import Readiness
from .stamps import SETTLE_US, StampClock

RECEIVE_BATCH = 64
WAIT_SLICE_S = 0.05  # the longest a foreign call waits: shutdown and Ctrl-C get in between
# With own messages on, a waiting recv() looks at the queue this often, so
# that a frame another thread sent comes back without waiting for a slice.
OWN_MESSAGE_SLICE_S = 0.005
WORK_MODE_LISTEN_ONLY = 1
# While frames keep coming, the error state is looked at this often; the
# adapter reports it four times a second.
ERROR_LOOK_S = 0.01
# A session's first frames wait this long after the first read that emptied
# the ring: the reads meanwhile lower the clock's offset, whose first reads
# may all be late by up to the adapter's 1 ms poll when frames come as often.
HOLD_S = SETTLE_US / 1e6
STALE_STATUS_S = 1.0  # an error state with no frame read this long before is stamped when read

# CanFrame, field by field, for unpacking a whole batch at once.
_FRAME_LAYOUT = struct.Struct("<IIBBBBB8s3x")
assert _FRAME_LAYOUT.size == ctypes.sizeof(CanFrame)


class DualcanBus(can.BusABC):
    """A channel of a two-channel USB-to-CAN adapter.

    :param channel: "can0" .. "can31" (adapter n // 2, channel n % 2) or the number.
    :param bitrate: one of the adapter's 15 bit rates (default 500000).
    :param timing: a ``can.BitTiming`` for the adapter's 8 MHz CAN clock
        (``f_clock=8000000``); its BTR0/BTR1 registers set the channel.
    :param btr0, btr1: a raw timing key instead of a bit rate.
    :param listen_only: receive without ever acknowledging or sending.
    :param state: ``can.BusState.PASSIVE`` is listen_only, ``ACTIVE`` normal;
        set on an open bus, either restarts the channel in that mode.
    :param receive_own_messages: frames sent through this bus come back from
        ``recv`` too, in the order sent, with ``is_rx`` False (none while the
        channel only listens: nothing goes out).
    :param error_frames: changes of the channel's error state arrive as error
        frames (default True), as ``dualcan dump -e`` shows them.
    :param simulate: use the simulated adapter (also DUALCAN_SIMULATE=1).

    ``fileno()`` gives a descriptor that is readable while frames wait; from
    the first call on, a reader thread of the bus reads the adapter, so that
    select() and asyncio loops need none of their own.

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
        timing=None,
        listen_only=False,
        receive_own_messages=False,
        error_frames=True,
        simulate=None,
        state=None,
        **kwargs,
    ):
        self._closed = True  # until the adapter is open: shutdown() has nothing to do
        self._started = False
        if kwargs.get("fd") and settings.parse_flag(kwargs["fd"], "fd"):
            raise ValueError("dualcan: CAN FD frames are not supported by this adapter")
        self._number, self._device, self._index = settings.parse_channel(channel)
        self.channel = settings.channel_name(self._number)
        self._timing = settings.timing_key(bitrate, btr0, btr1, timing)
        self._listen_only = settings.parse_flag(listen_only, "listen_only")
        if state is not None:
            listen = _listens(state)
            if self._listen_only and not listen:
                raise ValueError("dualcan: listen_only=True is state PASSIVE, not ACTIVE")
            self._listen_only = listen
        self._own = settings.parse_flag(receive_own_messages, "receive_own_messages")
        self._errors = ErrorWatch(self.channel) if settings.parse_flag(error_frames, "error_frames") else None
        self._simulated = library.simulate_from_env() if simulate is None else settings.parse_flag(simulate, "simulate")

        self._lib = library.load(self._simulated)
        self._queue = collections.deque()  # messages that passed the filters, oldest first
        self._raw = bytearray(_FRAME_LAYOUT.size * RECEIVE_BATCH)
        self._frames = (CanFrame * RECEIVE_BATCH).from_buffer(self._raw)
        self._error_info = ErrorInfo()
        self._error_info_ref = ctypes.byref(self._error_info)
        self._next_error_look = 0.0
        self._clock = StampClock()
        self._held = []  # reads before the ring was first emptied: (records, read's monotonic time, exact), error frames
        self._drained_at = 0.0  # monotonic time of the first read that emptied the ring
        self._frames_read_at = 0.0  # monotonic time of the last read that brought frames
        self._last_time = 0.0  # no message goes out stamped before the one ahead of it
        self._receive_lock = threading.Lock()
        self._send_lock = threading.Lock()
        # Calls that restart the channel or end the bus count themselves in
        # here; a receive slice waits for them before it takes the lock, so
        # that they wait behind one slice at most (the lock is not fair).
        self._turn = threading.Condition(threading.Lock())
        self._waiting = 0
        self._adapter_filter = None
        self._readiness = None  # once fileno() was asked for, with a reader thread
        self._reader = None
        self._reader_failure = None
        self._describe()

        adapters.acquire(self._lib, self._device, self._index, self.channel)
        # Also when the bus is collected without shutdown(): the channel is
        # freed and the adapter closed with its last channel.
        self._release = weakref.finalize(self, adapters.release, self._lib, self._device, self._index)
        self._closed = False
        try:
            super().__init__(channel=self.channel, can_filters=can_filters, **kwargs)
            self._start_channel(CanInitializationError)
        except BaseException:
            self.shutdown()
            raise
        self._started = True

    # --- setup -----------------------------------------------------------

    def _describe(self):
        self.channel_info = (
            f"dualcan {self.channel} (adapter {self._device} channel {self._index}) at "
            f"{settings.describe_timing(self._timing)}{', listen only' if self._listen_only else ''}"
            f"{', simulated' if self._simulated else ''}"
        )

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
        keep = self._started
        while self._read_batch(0.0, adapter_exact=False, keep=keep) == RECEIVE_BATCH:
            pass
        if keep and self._filters is not None:
            waiting = [m for m in self._queue if m.is_error_frame or self._matches_filters(m)]
            self._queue.clear()
            self._queue.extend(waiting)
        if lib.VCI_StartCAN(DEVICE_TYPE, self._device, self._index) != 1:
            raise error(f"dualcan: {self.channel}: the adapter did not start the channel")

    def _apply_filters(self, filters):
        self._adapter_filter = settings.adapter_filter(filters)
        if not self._started:
            return  # __init__ starts the channel with them
        with self._exclusive():  # no frame of ours comes back meanwhile
            self._check_open()
            self._start_channel(CanOperationError)
        self._signal_queue()

    @contextlib.contextmanager
    def _exclusive(self):
        """Both locks, taken before the next receive slice: at most the one
        under way is waited for."""
        with self._turn:
            self._waiting += 1
        try:
            with self._receive_lock, self._send_lock:
                yield
        finally:
            with self._turn:
                self._waiting -= 1
                if not self._waiting:
                    self._turn.notify_all()

    def _slice(self):
        """The receive lock for one slice of reading, once no exclusive call waits."""
        with self._turn:
            while self._waiting:
                self._turn.wait()
        return self._receive_lock

    # --- receive ---------------------------------------------------------

    def _check_open(self):
        if self._closed:
            raise CanOperationError(f"dualcan: {self.channel} is shut down")

    def _read_batch(self, wait_s, adapter_exact=True, keep=True):
        """Moves up to a batch of frames that pass the filters into the queue
        (or discards them), waiting up to wait_s for the first, then the error
        state's change; the number of frames read."""
        lib = self._lib
        if wait_s == 0.0 and lib.VCI_GetReceiveNum(DEVICE_TYPE, self._device, self._index) == 0:
            n = 0  # a poll: spares the library's 1 ms sleep on an empty ring
        else:
            n = lib.VCI_Receive(
                DEVICE_TYPE, self._device, self._index, self._frames, RECEIVE_BATCH, int(wait_s * 1000) * WAIT_UNITS_PER_MS
            )
        if n and keep:
            self._queue_frames(n, adapter_exact)
        elif self._held:
            self._release_held()
        watch = self._errors is not None and time.monotonic() >= self._next_error_look
        if n == 0 or watch:
            lib.VCI_ReadErrInfo(DEVICE_TYPE, self._device, self._index, self._error_info_ref)
            if n == 0 and self._error_info.code & ERR_NOT_OPEN:
                raise CanOperationError(
                    f"dualcan: {self.channel}: adapter {self._device} is no longer open (unplugged?)"
                )
            if self._errors is not None:
                self._next_error_look = time.monotonic() + ERROR_LOOK_S
                msg = self._errors.update(self._error_info, self._error_time())
                if msg is not None and keep:
                    self._queue_in_order(msg)
        return n

    def _queue_frames(self, n, adapter_exact):
        mono, epoch = time.monotonic(), time.time()
        self._frames_read_at = mono
        records = list(_FRAME_LAYOUT.iter_unpack(memoryview(self._raw)[: n * _FRAME_LAYOUT.size]))
        times = self._clock.map_batch([r[1] for r in records], mono, epoch)
        # Full reads at the start are a backlog: their frames wait until a
        # read empties the ring, whose newest frame is fresh and so tells the
        # clock's offset; stamped at once, they would all count as just read.
        if not self._held and self._drained_at:
            self._push_frames(records, times, adapter_exact)
        else:
            self._held.append((records, mono, adapter_exact))
            self._release_held(n < RECEIVE_BATCH)

    def _release_held(self, drained=True):
        """Once the reads since one emptied the ring span a few tens of
        milliseconds: the soonest of them tells the clock's offset."""
        now = time.monotonic()
        if drained and not self._drained_at:
            self._drained_at = now
        if not self._held or not self._drained_at or now - self._drained_at < HOLD_S:
            return
        held, self._held = self._held, []
        newest = None
        for entry in held:
            if isinstance(entry, Message):
                # Stamped while the mapping still took the backlog as live:
                # it came with the newest frame read before it.
                if newest is not None:
                    entry.timestamp = newest
                self._queue_in_order(entry)
            else:
                records, read_mono, exact = entry
                times = self._clock.remap([r[1] for r in records], read_mono)
                self._push_frames(records, times, exact)
                newest = times[-1] if times else newest

    def _queue_in_order(self, msg):
        """An error frame: behind the frames still held, never before the one ahead."""
        if self._held:
            self._held.append(msg)
            return
        msg.timestamp = max(msg.timestamp, self._last_time)
        self._last_time = msg.timestamp
        self._queue.append(msg)

    def _push_frames(self, records, times, adapter_exact):
        hw = self._adapter_filter if adapter_exact else None
        # The adapter's filter is exact for its format; else python-can's rule decides.
        check = self._matches_filters if hw is None and self._filters is not None else None
        name, push = self.channel, self._queue.append
        for (ident, _stamp, _valid, _mode, remote, extended, length, data), stamp in zip(records, times):
            if hw is not None and bool(extended) != hw.extended:
                continue
            stamp = max(stamp, self._last_time)
            self._last_time = stamp
            msg = Message(
                timestamp=stamp,
                arbitration_id=ident,
                is_extended_id=bool(extended),
                is_remote_frame=bool(remote),
                dlc=length,
                data=b"" if remote else data[: min(length, 8)],
                channel=name,
            )
            if check is None or check(msg):
                push(msg)

    def _error_time(self):
        """An error state has no stamp of its own: it came with or before the
        newest record read, on the frames' clock, unless no read brought a
        frame lately."""
        newest = self._clock.newest_epoch()
        if newest is None or time.monotonic() - self._frames_read_at >= STALE_STATUS_S:
            return time.time()
        return newest

    def _take(self):
        msg = self._queue.popleft()
        if self._readiness is not None and not self._queue:
            self._readiness.clear_if_empty(self._queue)
        return msg, True

    def _recv_internal(self, timeout):
        queue = self._queue
        if queue and self._readiness is None:
            return queue.popleft(), True
        if queue:
            return self._take()
        if self._readiness is not None:
            return self._recv_read_ahead(timeout)
        deadline = None if timeout is None else time.monotonic() + max(timeout, 0.0)
        longest = OWN_MESSAGE_SLICE_S if self._own else WAIT_SLICE_S
        while True:
            with self._slice():
                self._check_open()
                if self._readiness is not None:
                    break  # a reader thread took over meanwhile
                if deadline is None:
                    wait = longest
                else:
                    wait = min(longest, max(deadline - time.monotonic(), 0.0))
                self._read_batch(wait)
            if self._queue:
                return self._take()
            if deadline is not None and time.monotonic() >= deadline:
                return None, False
        return self._recv_read_ahead(None if deadline is None else max(deadline - time.monotonic(), 0.0))

    def _recv_read_ahead(self, timeout):
        """recv() while the reader thread fills the queue: waits on the descriptor."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            if self._queue:
                return self._take()
            self._check_open()
            if self._reader_failure is not None:
                raise self._reader_failure
            wait = 1.0 if deadline is None else min(1.0, deadline - time.monotonic())
            if wait <= 0:
                return None, False
            try:
                select.select([self._readiness], [], [], wait)
            except (OSError, ValueError):
                self._check_open()  # closed by shutdown() meanwhile
                raise

    def fileno(self):
        """A descriptor that is readable while frames wait, for select() and
        asyncio loops; a reader thread of this bus fills the queue from then on."""
        if sys.platform == "win32":
            raise NotImplementedError("dualcan: no file descriptor on Windows")
        with self._exclusive():
            self._check_open()
            if self._readiness is None:
                self._readiness = Readiness()
                self._reader = threading.Thread(
                    target=_read_ahead, args=(weakref.ref(self),), name=f"dualcan {self.channel} reader", daemon=True
                )
                self._reader.start()
                self._signal_queue()
        return self._readiness.fileno()

    def _read_ahead_once(self):
        """One slice of the reader thread; False once it is to end."""
        try:
            with self._slice():
                if self._closed:
                    return False
                self._read_batch(WAIT_SLICE_S)
        except CanOperationError as e:
            self._reader_failure = e
            self._readiness.set()  # a waiting recv() raises it
            return False
        self._signal_queue()
        return True

    def _signal_queue(self):
        if self._readiness is not None and self._queue:
            self._readiness.set()

    # --- send ------------------------------------------------------------

    def send(self, msg, timeout=None):
        frame = _to_frame(msg)
        with self._send_lock:
            self._check_open()
            if self._lib.VCI_Transmit(DEVICE_TYPE, self._device, self._index, ctypes.byref(frame), 1) == 1:
                if self._own and not self._listen_only:  # a listening channel sends nothing
                    self._queue_own(msg)
                return
        info = ErrorInfo()
        self._lib.VCI_ReadErrInfo(DEVICE_TYPE, self._device, CHANNEL_DEFAULT, ctypes.byref(info))
        raise CanOperationError(
            f"dualcan: {self.channel}: the adapter refused the frame (error bits 0x{info.code:04X})",
            error_code=info.code,
        )

    def _queue_own(self, msg):
        # The adapter tells nothing of when a frame left: the best estimate
        # is when it took the frame, just now, never before the send call
        # (and never before a message already handed out).
        own = Message(
            timestamp=time.time(),
            arbitration_id=msg.arbitration_id,
            is_extended_id=msg.is_extended_id,
            is_remote_frame=msg.is_remote_frame,
            dlc=msg.dlc,
            data=b"" if msg.is_remote_frame else bytes(msg.data or b""),
            channel=self.channel,
            is_rx=False,
        )
        if self._filters is None or self._matches_filters(own):
            self._queue_in_order(own)
            self._signal_queue()

    # --- state -----------------------------------------------------------

    @property
    def state(self):
        """What was set: PASSIVE while the channel only listens, else ACTIVE;
        ERROR once the bus is shut down, the adapter gone or the channel bus-off.
        Error warning and error passive come as error frames."""
        if self._closed or self._link_down():
            return BusState.ERROR
        word = ctypes.c_uint16(STATUS_NONE)  # left as is when the adapter reports no status
        ok = self._lib.VCI_GetReference(DEVICE_TYPE, self._device, self._index, REF_STATUS, ctypes.byref(word))
        if ok == 1 and word.value != STATUS_NONE and word.value & STATUS_FLAG_BUS_OFF:
            return BusState.ERROR
        return BusState.PASSIVE if self._listen_only else BusState.ACTIVE

    @state.setter
    def state(self, new_state):
        """PASSIVE restarts the channel listening only, ACTIVE in normal mode."""
        listen = _listens(new_state)
        with self._exclusive():
            self._check_open()
            if listen != self._listen_only:
                self._listen_only = listen
                self._start_channel(CanOperationError)
                self._describe()
        self._signal_queue()

    def _link_down(self):
        info = ErrorInfo()
        self._lib.VCI_ReadErrInfo(DEVICE_TYPE, self._device, self._index, ctypes.byref(info))
        return bool(info.code & ERR_NOT_OPEN)

    def shutdown(self):
        if self._closed:
            return
        self._closed = True
        super().shutdown()
        if self._readiness is not None:
            self._readiness.set()  # a recv() waiting on it wakes and sees the bus closed
            if threading.current_thread() is not self._reader:
                self._reader.join()
        # A recv in another thread finishes its slice, then sees the bus closed.
        with self._exclusive():
            self._release()
            if self._readiness is not None:
                self._readiness.close()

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


def _listens(state):
    """Whether a bus state that can be set means listening only."""
    if isinstance(state, str) and state.strip().upper() in BusState.__members__:
        state = BusState[state.strip().upper()]
    if state in (BusState.ACTIVE, BusState.PASSIVE):
        return state is BusState.PASSIVE
    raise ValueError(f"dualcan: the state set is ACTIVE (normal) or PASSIVE (listen only), not {state!r}")


def _read_ahead(bus_ref):
    """The reader thread behind fileno(): holds the bus only while reading,
    so that a bus nobody holds any more can still be collected."""
    while True:
        bus = bus_ref()
        if bus is None or not bus._read_ahead_once():
            return
        del bus


def _to_frame(msg):
    """The adapter's record of a message; a ValueError, in the tool's words, for what it cannot carry."""
    if msg.is_fd:
        raise ValueError("dualcan: CAN FD frames are not supported by this adapter")
    if msg.is_error_frame:
        raise ValueError("dualcan: error frames cannot be sent")
    if msg.is_extended_id and not 0 <= msg.arbitration_id <= settings.EXTENDED_ID_MASK:
        raise ValueError(f"dualcan: extended identifier above 1FFFFFFF (0x{msg.arbitration_id:X})")
    if not msg.is_extended_id and not 0 <= msg.arbitration_id <= settings.STANDARD_ID_MASK:
        raise ValueError(f"dualcan: standard identifier above 7FF (0x{msg.arbitration_id:X})")
    data = bytes(msg.data or b"")
    if len(data) > 8:
        raise ValueError(f"dualcan: more than 8 data bytes ({len(data)})")
    if not 0 <= msg.dlc <= 15:
        raise ValueError(f"dualcan: data length code {msg.dlc} is not 0..15")
    if len(data) > msg.dlc and not msg.is_remote_frame:
        raise ValueError(f"dualcan: {len(data)} data bytes behind a data length code of {msg.dlc}")
    frame = CanFrame()
    frame.id = msg.arbitration_id
    frame.extended = 1 if msg.is_extended_id else 0
    frame.remote = 1 if msg.is_remote_frame else 0
    frame.length = msg.dlc
    if not msg.is_remote_frame:
        ctypes.memmove(frame.data, data, len(data))
    return frame
