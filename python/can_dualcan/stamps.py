"""The adapter's 32-bit microsecond stamps as epoch seconds.

A mirror, to the microsecond, of the rules in C every client of the library
shares: protocol/stamp_extend.h (32-bit stamps to 64-bit adapter time) and
protocol/stamp_mapping.h (adapter time to host time from the lower envelope
of the reads); the model and its error bounds are stated there. Checked
against the table the tool's tests read too (tests/data/stamp_sequences.txt).
Integer arithmetic throughout, with C's division (toward zero)."""

WRAP_US = 1 << 32  # the stamps wrap every 71.6 minutes
HALF_WRAP_US = WRAP_US // 2
_U64 = (1 << 64) - 1

SEGMENT_US = 250_000
WINDOW_US = 8_000_000
FIT_US = 2_000_000
DRIFT_SPAN_US = 500_000
MAX_DRIFT_PPB = 2_000_000
JUMP_US = 50_000
SETTLE_US = 50_000
SEGMENTS = WINDOW_US // SEGMENT_US
_SCALE = 1_000_000_000


def _tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


class StampExtend:
    """dualcan_stamp_extend: 64-bit times nearest the newest within half a wrap."""

    def __init__(self):
        self.newest = 0
        self.started = False

    def extend(self, stamp, host_elapsed_us=0):
        if not self.started:
            self.started = True
            self.newest = WRAP_US + stamp
            return self.newest
        reference = self.newest + host_elapsed_us
        if reference > _U64:
            reference = self.newest
        ahead = (stamp - reference) % WRAP_US
        t = reference + ahead if ahead < HALF_WRAP_US else reference - (WRAP_US - ahead)
        if t > self.newest:
            self.newest = t
        return t

    def place(self, stamp):
        """The time of a stamp no later than the newest, leaving the state."""
        ahead = (stamp - self.newest) % WRAP_US
        return self.newest + ahead if ahead < HALF_WRAP_US else self.newest - (WRAP_US - ahead)


class StampMapping:
    """dualcan_stamp_mapping: adapter time to host time, offset and drift."""

    def __init__(self):
        self.lowest = []  # (adapter_us, offset_us) of finished segments, oldest first
        self.current = (0, 0)
        self.segment_start = 0
        self.drift_ppb = 0
        self.line = (0, 0)
        self.first_host = 0
        self.started = False

    def _line_at(self, a):
        return self.line[1] + _tdiv(self.drift_ppb * (a - self.line[0]), _SCALE)

    def _afresh(self, p):
        self.lowest = []
        self.current = p
        self.segment_start = p[0]
        self.line = p

    def _estimate_drift(self):
        p = self.lowest + [self.current]
        if p[-1][0] - p[0][0] < DRIFT_SPAN_US:
            return
        slopes = []
        for i in range(len(p)):
            for j in range(i + 1, len(p)):
                da = p[j][0] - p[i][0]
                if da < SEGMENT_US:
                    continue
                doff = max(-JUMP_US, min(JUMP_US, p[j][1] - p[i][1]))
                slopes.append(_tdiv(doff * _SCALE, da))
        if not slopes:
            return
        slopes.sort()
        self.drift_ppb = max(-MAX_DRIFT_PPB, min(MAX_DRIFT_PPB, slopes[(len(slopes) - 1) // 2]))

    def _fit_line(self):
        self.line = self.current
        for q in self.lowest:
            if self.current[0] - q[0] > FIT_US:
                continue
            if q[1] < self._line_at(q[0]):
                self.line = q

    def read(self, host_us, adapter_us):
        p = (adapter_us, host_us - adapter_us)
        if not self.started:
            self.started = True
            self.first_host = host_us
            self._afresh(p)
            return
        if p[1] < self._line_at(p[0]) - JUMP_US or p[0] - self.current[0] > WINDOW_US:
            self._afresh(p)
            return
        if p[0] - self.segment_start >= SEGMENT_US:
            if self.current[1] > self._line_at(self.current[0]) + JUMP_US:
                self._afresh(self.current)
            else:
                if len(self.lowest) == SEGMENTS:
                    del self.lowest[0]
                self.lowest.append(self.current)
            self.lowest = [q for q in self.lowest if q[0] >= p[0] - WINDOW_US]
            self.current = p
            self.segment_start = p[0]
            self._estimate_drift()
            self._fit_line()
        elif p[1] < self.current[1]:
            self.current = p
        if p[1] < self._line_at(p[0]):
            self.line = p

    def host(self, adapter_us):
        return adapter_us + self._line_at(adapter_us) if self.started else 0

    def settled(self, host_now_us):
        return self.started and host_now_us - self.first_host >= SETTLE_US


class StampClock:
    """One adapter channel's stamps on host time, as the dualcan tool maps
    them (tools/formats/timestamp.h): a frame's time is when it was on the
    bus, never after the read that brought it. Epoch times keep the offset
    between the host clocks of the first batch."""

    def __init__(self):
        self.reset()

    def reset(self):
        self._extend = StampExtend()
        self._mapping = StampMapping()
        self._previous_us = 0
        self._epoch_ahead_us = 0
        self._newest_us = None  # host time of the newest frame mapped

    def map_batch(self, stamps, mono_now, epoch_now):
        """Epoch seconds for the stamps of one read, in the order read (the
        last is the newest); mono_now and epoch_now are the host clocks read
        just after the read returned."""
        if not stamps:
            return []
        now_us = round(mono_now * 1e6)
        if not self._mapping.started:
            self._epoch_ahead_us = round(epoch_now * 1e6) - now_us
        elapsed = now_us - self._previous_us if self._extend.started and now_us > self._previous_us else 0
        self._previous_us = now_us
        newest = self._extend.extend(stamps[-1], elapsed)
        self._mapping.read(now_us, newest)
        out = []
        for raw in stamps:
            t = min(self._mapping.host(self._extend.place(raw)), now_us)
            out.append((t + self._epoch_ahead_us) / 1e6)
        self._newest_us = min(self._mapping.host(newest), now_us)
        return out

    def remap(self, stamps, mono_read):
        """Epoch seconds, on today's mapping, for the stamps of an earlier
        read after which the monotonic clock read mono_read."""
        read_us = round(mono_read * 1e6)
        return [(min(self._mapping.host(self._extend.place(raw)), read_us) + self._epoch_ahead_us) / 1e6 for raw in stamps]

    def settled(self, mono_now):
        """Whether the reads span the settling time: frames of earlier
        reads may be too late by the backlog they waited in."""
        return self._mapping.settled(round(mono_now * 1e6))

    def newest_epoch(self):
        """Epoch seconds of the newest frame mapped, or None before one."""
        return None if self._newest_us is None else (self._newest_us + self._epoch_ahead_us) / 1e6
