"""The UART of an adapter, with the habits of a serial port object: read,
read_until, readline, in_waiting, timeout, write."""
import time
from typing import Iterator, List, Optional

from . import _values as v
from ._family import Family
from ._native import byte_buffer, check, library
from ._stream import QUEUE_UART

BAUDS = [9600, 19200, 38400, 57600, 115200, 230400, 300, 320, 600, 1200, 2400, 4800]
PIECE = 54     # bytes a write carries at a time
_TAKE = 255    # bytes a read takes from the queue at a time
_SLICE_S = 0.2  # a long wait goes in slices, so that Ctrl-C ends it


class Uart(Family):
    """The UART. Received bytes wait in the library's queue until read.

    timeout: None waits until the bytes asked for are in (the default, as a
    serial port object does), 0 returns what is there, a number of seconds
    waits at most that long. Set it as an attribute (uart.timeout = 1)."""

    def __init__(self, adapter):
        super().__init__(adapter)
        self.timeout: Optional[float] = None
        self._pending = bytearray()  # read past the end of a line, served first
        self._baud = None
        self._frame = "8N1"

    @property
    def timeout(self) -> Optional[float]:
        """Seconds a read waits at most: None until the bytes are in, 0 not at all."""
        return self._timeout

    @timeout.setter
    def timeout(self, seconds: Optional[float]) -> None:
        self._timeout = None if seconds is None else v.number("timeout", seconds, 0, 1e9)

    def configure(self, baud: int = 115200, frame: str = "8N1") -> None:
        """Rate (one of BAUDS) and frame: data bits (7 or 8), parity (N, O, E) and
        stop bits (1 or 2), as "8N1"."""
        v.choice("baud", baud, sorted(BAUDS))
        if (not isinstance(frame, str) or len(frame) != 3 or frame[0] not in "78" or frame[1].upper() not in "NOE"
                or frame[2] not in "12"):
            raise ValueError(f"frame: data bits 7 or 8, parity N, O or E, stop bits 1 or 2, as 8N1 (got {frame!r})")
        parity = "NOE".index(frame[1].upper())
        check(library().qbxUART_Control(self._h, BAUDS.index(baud), parity, 0, 0 if frame[0] == "8" else 1,
                                        0 if frame[2] == "1" else 1), "UART set-up")
        self._baud, self._frame = baud, frame.upper()

    @property
    def baudrate(self) -> Optional[int]:
        """The rate set through this object (None before configure)."""
        return self._baud

    @baudrate.setter
    def baudrate(self, baud: int) -> None:
        self.configure(baud, self._frame)

    def disable_receiver(self) -> None:
        """Switches the receiver off until the next configure."""
        check(library().qbxUART_DisableReceiver(self._h), "switching the receiver off")

    def write(self, data: bytes) -> int:
        """Sends data; returns the number of bytes sent."""
        data = v.data_bytes("data", data)
        for offset in range(0, len(data), PIECE):
            piece = data[offset:offset + PIECE]
            check(library().qbxUART_Write(self._h, len(piece), byte_buffer(piece)), "UART write")
        return len(data)

    def flush(self) -> None:
        """Nothing to do: write returns once the adapter has the bytes."""

    @property
    def in_waiting(self) -> int:
        """Bytes received and not read yet."""
        return len(self._pending) + check(library().qbxUART_GetRxCount(self._h), "UART receive count")

    def reset_input_buffer(self) -> None:
        """Discards the bytes received and not read."""
        self._pending.clear()
        while self._take(_TAKE, wait=False):
            pass

    def _take(self, count, wait):
        """Up to count bytes from the queue; with wait, the library's short wait
        for the first byte when it is empty."""
        if not wait and library().qbxUART_GetRxCount(self._h) <= 0:
            return b""
        n = min(_TAKE, count)
        buffer = byte_buffer(n)
        got = check(library().qbxUART_Read(self._h, n, buffer), "UART read")
        return bytes(buffer)[:got]

    def _fill(self, wanted, deadline):
        """Adds to the pending bytes until they hold wanted, or the deadline (None: none) passed."""
        lib = library()
        queue_wait = lib.exports("qbxQueue_Wait")
        while len(self._pending) < wanted:
            got = self._take(wanted - len(self._pending), wait=False)
            if got:
                self._pending += got
                continue
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return
            if queue_wait:
                wait = _SLICE_S if left is None else min(left, _SLICE_S)
                check(lib.qbxQueue_Wait(self._h, QUEUE_UART, max(1, int(wait * 1000))), "waiting for UART data")
            else:
                self._pending += self._take(wanted - len(self._pending), wait=True)  # waits about 50 ms

    def _deadline(self):
        return None if self._timeout is None else time.monotonic() + self._timeout

    def read(self, size: int = 1, timeout: Optional[float] = ...) -> bytes:
        """Up to size bytes: returns when size bytes are in or the timeout passed
        (timeout here overrides the attribute for this call)."""
        size = v.integer("size", size, 0, 1 << 30)
        if timeout is not ...:
            seconds = None if timeout is None else v.number("timeout", timeout, 0, 1e9)
            deadline = None if seconds is None else time.monotonic() + seconds
        else:
            deadline = self._deadline()
        self._fill(size, deadline)
        data, self._pending[:size] = bytes(self._pending[:size]), b""
        return data

    def read_until(self, expected: bytes = b"\n", size: Optional[int] = None) -> bytes:
        """Bytes up to and including expected, at most size of them, or what came
        before the timeout."""
        expected = v.data_bytes("expected", expected)
        if not expected:
            raise ValueError("expected: at least one byte")
        limit = None if size is None or size < 0 else v.integer("size", size, 0, 1 << 30)
        deadline = self._deadline()
        searched = 0
        while True:
            end = self._pending.find(expected, max(0, searched - len(expected) + 1))
            if end >= 0:
                cut = end + len(expected)
                break
            searched = len(self._pending)
            if limit is not None and searched >= limit:
                cut = limit
                break
            before = len(self._pending)
            self._fill(before + 1, deadline)
            if len(self._pending) == before:  # timed out
                cut = before
                break
        if limit is not None:
            cut = min(cut, limit)
        data, self._pending[:cut] = bytes(self._pending[:cut]), b""
        return data

    def readline(self, size: int = -1) -> bytes:
        """One line, its b"\\n" included (see read_until)."""
        return self.read_until(b"\n", size)

    def __iter__(self) -> Iterator[bytes]:
        """The lines received, until a readline comes back empty (its timeout passed)."""
        while True:
            line = self.readline()
            if not line:
                return
            yield line

    def readlines(self) -> List[bytes]:
        """Lines until the timeout passes without a new one; needs a timeout."""
        if self._timeout is None:
            raise ValueError("readlines needs a timeout (it ends when no line comes in time)")
        lines = []
        while True:
            line = self.readline()
            if not line:
                return lines
            lines.append(line)
            if not line.endswith(b"\n"):
                return lines
