"""Draining a stream queue of the library (ADC samples, capture words) while
the adapter fills it, until the count wanted is in or the adapter says the
stream ended."""
import array
import ctypes
import sys
import time

from ._native import check, library

QUEUE_ADC = 1
QUEUE_CAPTURE = 2
QUEUE_UART = 3

_BLOCK = 2048  # elements taken from the queue at a time (the queue holds 2048 samples)
_POLL_S = 0.002  # the look-again period when the library has no queue wait


def wait_queue(handle, queue, timeout_s):
    """Waits until the queue holds data, at most timeout_s seconds; True when it does.

    Uses the library's queue wait; a library without it is looked at again
    after a short pause (the answer is then True: look and see)."""
    lib = library()
    if lib.exports("qbxQueue_Wait"):
        ms = max(0, min(int(timeout_s * 1000 + 0.999), 0x7FFFFFFF))
        return check(lib.qbxQueue_Wait(handle, queue, ms), "waiting for data") > 0
    time.sleep(min(_POLL_S, max(timeout_s, 0)))
    return True


def pieces(handle, queue, get_data, get_status, wanted, timeout_s):
    """Yields array('H') pieces of a stream as they arrive, up to wanted
    elements in all: get_data(count, buffer) fills a ushort buffer,
    get_status(buffer) copies the 9-byte status (byte 3 not 0: ended). Ends
    when wanted are in, the stream ended, or timeout_s passed."""
    taken = 0
    buffer = (ctypes.c_ushort * _BLOCK)()
    status = (ctypes.c_ubyte * 16)()
    deadline = time.monotonic() + timeout_s

    def take():
        n = get_data(min(_BLOCK, wanted - taken), buffer)
        if n == -2:  # ERR_RECEIVE_BUFFER_EMPTY
            return None
        check(n, "reading the stream")
        piece = array.array("H", bytes(memoryview(buffer).cast("B")[:2 * n]))
        if sys.byteorder == "big":  # the adapter sends the low byte first
            piece.byteswap()
        return piece

    while taken < wanted:
        piece = take()
        if piece is None:
            get_status(status)
            if status[3]:  # ended: what was on its way is queued already
                piece = take()
                if piece is None:
                    return
            else:
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                wait_queue(handle, queue, min(left, 0.1))
                continue
        taken += len(piece)
        yield piece


def drain(handle, queue, get_data, get_status, wanted, timeout_s):
    """All of pieces() in one array('H')."""
    result = array.array("H")
    for piece in pieces(handle, queue, get_data, get_status, wanted, timeout_s):
        result.extend(piece)
    return result


try:
    import numpy as _numpy
except ImportError:  # NumPy is optional
    _numpy = None


def as_floats(values):
    """values as a NumPy float64 array when NumPy is there, else a list."""
    return _numpy.asarray(values, dtype=_numpy.float64) if _numpy is not None else [float(x) for x in values]


def as_ints(values, dtype="uint16"):
    """values as a NumPy integer array when NumPy is there, else a list."""
    return _numpy.asarray(values, dtype=dtype) if _numpy is not None else [int(x) for x in values]


def times(count, period_s, start_s=0.0):
    """count sample times start_s + k * period_s, in seconds."""
    if _numpy is not None:
        return start_s + _numpy.arange(count, dtype=_numpy.float64) * period_s
    return [start_s + k * period_s for k in range(count)]
