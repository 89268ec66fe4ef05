"""A file descriptor that is readable while a bus has frames waiting, for
select() and asyncio loops: an eventfd on Linux, a pipe elsewhere on POSIX."""

import functools
import os
import threading
import weakref


class Readiness:
    """Readable from set() until clear_if_empty() finds the queue empty.

    Both take one lock, so a frame queued between a consumer's check and its
    clear always leaves the descriptor readable."""

    def __init__(self):
        if hasattr(os, "eventfd"):
            self._read_end = self._write_end = os.eventfd(0, os.EFD_NONBLOCK | os.EFD_CLOEXEC)
            self._signal = functools.partial(os.eventfd_write, self._write_end, 1)
            self._drain = functools.partial(os.eventfd_read, self._read_end)
        else:
            self._read_end, self._write_end = os.pipe()
            for end in (self._read_end, self._write_end):
                os.set_blocking(end, False)
            self._signal = functools.partial(os.write, self._write_end, b"\x01")
            self._drain = functools.partial(os.read, self._read_end, 64)
        self._lock = threading.Lock()
        self._readable = False
        # Closed by close(), or with the object when a bus is dropped unclosed.
        self._close = weakref.finalize(self, _close_ends, {self._read_end, self._write_end})

    def fileno(self):
        return self._read_end

    def set(self):
        with self._lock:
            if not self._readable:
                self._signal()
                self._readable = True

    def clear_if_empty(self, queue):
        with self._lock:
            if self._readable and not queue:
                self._drain()
                self._readable = False

    def close(self):
        with self._lock:
            self._close()


def _close_ends(ends):
    for end in ends:
        os.close(end)
