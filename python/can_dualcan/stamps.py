"""The adapter's 32-bit microsecond stamps as epoch seconds."""

WRAP_US = 1 << 32  # the stamps wrap every 71.6 minutes
HALF_WRAP_US = WRAP_US // 2


class StampClock:
    """Maps an adapter's microsecond stamps onto host time, as the dualcan
    tool does (tools/formats/timestamp.h), checked against the same table of
    sequences (tests/data/stamp_sequences.txt).

    The first batch of a session fixes the mapping: its newest frame is taken
    to have been stamped when the batch was read. Every frame then gets the
    one time with its stamp's low 32 bits that lies nearest, within half a
    wrap, to the host's monotonic clock at its read: frames may come a little
    out of stamp order and after any silence. Epoch times keep the offset
    between the host clocks of the first batch."""

    def __init__(self):
        self._anchor = None  # (stamp, host monotonic microseconds) of the first batch's newest frame
        self._epoch_offset = 0.0  # epoch seconds minus monotonic seconds at that batch

    def reset(self):
        self._anchor = None

    def map_batch(self, stamps, mono_now, epoch_now):
        """Epoch seconds for the stamps of one read, oldest first; mono_now and
        epoch_now are the host clocks read just after the read returned."""
        if not stamps:
            return []
        now_us = round(mono_now * 1e6)
        if self._anchor is None:
            self._anchor = (stamps[-1], now_us)
            self._epoch_offset = epoch_now - mono_now
        anchor_stamp, anchor_us = self._anchor
        estimate = now_us - anchor_us
        out = []
        for raw in stamps:
            since = (raw - anchor_stamp) % WRAP_US
            exact = estimate + (since - estimate + HALF_WRAP_US) % WRAP_US - HALF_WRAP_US
            out.append(self._epoch_offset + (anchor_us + exact) / 1e6)
        return out
