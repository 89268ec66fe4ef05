"""The adapter's 32-bit microsecond stamps as epoch seconds."""

WRAP_US = 1 << 32  # the stamps wrap every 71.6 minutes


class StampClock:
    """Maps an adapter's microsecond stamps onto host time.

    The first batch of a session fixes the mapping: its newest frame is taken
    to have arrived when the batch was read. From then on the stamps are
    unwrapped into a 64-bit count, so times only move forward; after a silence
    longer than a wrap the host's monotonic clock tells how many whole wraps
    went by."""

    def __init__(self):
        self._last = None  # unwrapped stamp of the newest frame so far
        self._epoch_origin = 0.0  # epoch seconds of unwrapped stamp 0
        self._mono_origin = 0.0  # host monotonic seconds of unwrapped stamp 0

    def reset(self):
        self._last = None

    def map_batch(self, stamps, mono_now, epoch_now):
        """Epoch seconds for the stamps of one read, oldest first; mono_now and
        epoch_now are the host clocks read just after the read returned."""
        if not stamps:
            return []
        if self._last is None:
            unwrapped = [stamps[0]]
            for raw in stamps[1:]:
                unwrapped.append(unwrapped[-1] + ((raw - unwrapped[-1]) % WRAP_US))
            newest = unwrapped[-1] / 1e6
            self._epoch_origin = epoch_now - newest
            self._mono_origin = mono_now - newest
            self._last = unwrapped[-1]
            return [self._epoch_origin + u / 1e6 for u in unwrapped]

        out = []
        expected = (mono_now - self._mono_origin) * 1e6  # unwrapped stamp of "now"
        for i, raw in enumerate(stamps):
            nearest = self._last + ((raw - self._last) % WRAP_US)
            if i == 0 and expected - nearest > WRAP_US / 2:
                # Silent for more than half a wrap: add the wraps host time saw.
                nearest += int((expected - nearest) / WRAP_US + 0.5) * WRAP_US
            self._last = nearest
            out.append(self._epoch_origin + nearest / 1e6)
        return out
