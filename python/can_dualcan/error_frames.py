"""Changes of a channel's error state as error frames, with the classes and
data bytes that `dualcan dump -e` prints for the same change: controller
state in data byte 1, transmit and receive error counters in bytes 6 and 7.
The identifier holds the classes, without the error flag, as python-can's
socketcan interface delivers them."""

from can import Message

from .library import ERR_STATUS_BUS_ERROR, ERR_STATUS_ERROR_PASSIVE, ERR_STATUS_ERROR_WARNING, ERR_STATUS_OVERRUN

# Classes, in the identifier.
CLASS_CONTROLLER = 0x004
CLASS_NO_ACK = 0x020
CLASS_BUS_ERROR = 0x080
CLASS_COUNTERS = 0x200
# Controller state, data byte 1.
RX_OVERFLOW = 0x01
RX_WARNING = 0x04
TX_WARNING = 0x08
RX_PASSIVE = 0x10
TX_PASSIVE = 0x20
BACK_TO_ACTIVE = 0x40

WARNING_LIMIT = 96
PASSIVE_LIMIT = 128
_STATUS_BITS = ERR_STATUS_OVERRUN | ERR_STATUS_ERROR_WARNING | ERR_STATUS_ERROR_PASSIVE | ERR_STATUS_BUS_ERROR
_LIMITS = ERR_STATUS_ERROR_WARNING | ERR_STATUS_ERROR_PASSIVE
NO_ERRORS = (0, 0, 0)


def error_state(code, detail):
    """(status bits, receive errors, transmit errors) of an ErrorInfo's code and detail bytes."""
    return code & _STATUS_BITS, detail[1], detail[2]


def _side(now, limit, rx_bit, tx_bit):
    """Which counter passed a limit; the transmitter when the adapter does not say."""
    _, rx, tx = now
    bits = (rx_bit if rx >= limit else 0) | (tx_bit if tx >= limit else 0)
    return bits or tx_bit


def error_frame(before, now):
    """(classes, eight data bytes) for the change from one error state to another."""
    (was, _, tx_before), (status, rx, tx) = before, now

    def newly(bit):
        return status & bit and not was & bit

    classes = CLASS_COUNTERS
    state = 0
    if newly(ERR_STATUS_OVERRUN):
        state |= RX_OVERFLOW
    if newly(ERR_STATUS_ERROR_WARNING):
        state |= _side(now, WARNING_LIMIT, RX_WARNING, TX_WARNING)
    if newly(ERR_STATUS_ERROR_PASSIVE):
        state |= _side(now, PASSIVE_LIMIT, RX_PASSIVE, TX_PASSIVE)
    if was & _LIMITS and not status & _LIMITS:
        state |= BACK_TO_ACTIVE
    if state:
        classes |= CLASS_CONTROLLER
    if newly(ERR_STATUS_BUS_ERROR):
        classes |= CLASS_BUS_ERROR
        if tx > tx_before:
            classes |= CLASS_NO_ACK  # a sender no one answered
    return classes, bytes((0, state, 0, 0, 0, 0, tx, rx))


class ErrorWatch:
    """The last error state seen on a channel; a message for each change."""

    def __init__(self, channel):
        self.channel = channel
        self.state = NO_ERRORS

    def update(self, info, timestamp):
        now = error_state(info.code, info.detail)
        if now == self.state:
            return None
        classes, data = error_frame(self.state, now)
        self.state = now
        return Message(timestamp=timestamp, arbitration_id=classes, is_extended_id=False, is_error_frame=True,
                       dlc=8, data=data, channel=self.channel)
