"""The board of an adapter (revision, error list, LED, memory, restart) and its
event inputs (interrupt inputs, EVM, ADC and capture done)."""
import ctypes
import queue
import threading
from typing import Callable, Dict, List, Optional

from . import _values as v
from ._events import EventCallback, keep
from ._family import Family
from ._native import EVENT_CALLBACK, check, library

CHANNELS = {0: "input 0", 1: "input 1", 2: "input 2", 3: "input 3", 4: "EVM", 5: "power", 6: "ADC done",
            7: "capture done"}
_EVENTS_KEPT = 1024  # events a channel keeps for next_event; older ones are dropped


class Board(Family):
    """The adapter's board."""

    def revision(self) -> int:
        """The board revision, 0 to 255."""
        return check(library().qbxStatus_GetBoardRevision(self._h), "reading the board revision")

    def errors(self) -> List[int]:
        """The codes of the adapter's error list (at most 16)."""
        codes = (ctypes.c_int * 16)()
        n = check(library().qbxGetErrorList(self._h, codes, 16), "reading the error list")
        return list(codes[:n])

    def set_led(self, state: int, blink: int = 0) -> None:
        """The LED state and blink code (adapter codes, 0 to 255)."""
        check(library().qbxLED_SetState(self._h, v.integer("state", state, 0, 255), v.integer("blink", blink, 0, 255)),
              "setting the LED")

    def read_memory(self, address: int, count: int = 1) -> bytes:
        """count bytes of the adapter microcontroller's memory from address on (16-bit addresses)."""
        address = v.integer("address", address, 0, 0xFFFF)
        count = v.integer("count", count, 0, 0x10000 - address)
        return bytes(check(library().qbxKORA16_ByteRead(self._h, a), f"reading memory at 0x{a:04x}")
                     for a in range(address, address + count))

    def write_memory(self, address: int, data: bytes) -> None:
        """Writes data to the microcontroller's memory from address on."""
        address = v.integer("address", address, 0, 0xFFFF)
        data = v.data_bytes("data", data, 0x10000 - address)
        for offset, byte in enumerate(data):
            check(library().qbxKORA16_ByteWrite(self._h, address + offset, byte), "writing memory")

    def read_word(self, address: int) -> int:
        """The 16-bit word at address (low byte first in memory)."""
        return check(library().qbxKORA16_WordRead(self._h, v.integer("address", address, 0, 0xFFFE)), "reading a word")

    def write_word(self, address: int, value: int) -> None:
        """Writes the 16-bit value at address (low byte first)."""
        check(library().qbxKORA16_WordWrite(self._h, v.integer("address", address, 0, 0xFFFE),
                                            v.integer("value", value, 0, 0xFFFF)), "writing a word")

    def restart(self) -> None:
        """Restarts the adapter and closes this object: it leaves the bus and comes
        back; open it again then (quobrix.DeviceEvents tells when)."""
        check(library().qbxRestart(self._h), "restarting the adapter")
        self._adapter._drop()

    def invoke_loader(self) -> None:
        """Sends the adapter into its bootstrap loader and closes this object."""
        check(library().qbxInvokeBSL(self._h), "starting the loader")
        self._adapter._drop()


class Interrupts(Family):
    """The event channels: 0 to 3 the interrupt inputs, 4 EVM, 5 power events,
    6 ADC acquisition done, 7 capture done.

        adapter.interrupts.listen(6)
        adapter.adc.acquire(100)
        value = adapter.interrupts.next_event(6, timeout=1)
    """

    def __init__(self, adapter):
        super().__init__(adapter)
        self._lock = threading.Lock()
        self._queues: Dict[int, "queue.Queue[int]"] = {}

    def configure(self, setting1: int, setting2: int, setting3: int, setting4: int) -> None:
        """The settings of the four interrupt inputs (adapter codes, 0 to 255)."""
        codes = [v.integer(f"setting{i + 1}", s, 0, 255) for i, s in enumerate((setting1, setting2, setting3, setting4))]
        check(library().qbxInterrupt_Control(self._h, *codes), "setting up the interrupt inputs")

    def listen(self, channel: int, callback: Optional[Callable[[int, int], None]] = None) -> None:
        """Starts taking the events of channel (0 to 7): each is kept for
        next_event and, with callback, passed to callback(channel, value) on the
        library's thread. Clears the channel's count."""
        channel = v.integer("channel", channel, 0, 7)
        events: "queue.Queue[int]" = queue.Queue(_EVENTS_KEPT)

        def deliver(ch, value):
            if events.full():  # keep the newest
                try:
                    events.get_nowait()
                except queue.Empty:
                    pass
            events.put_nowait(value)
            if callback is not None:
                callback(ch, value)

        handler = EventCallback(deliver)
        check(library().qbxInterrupt_SetHandler(self._h, channel, handler.c, 0, 0), "registering the event handler")
        keep(self._h, ("event", channel), handler)
        with self._lock:
            self._queues[channel] = events

    def next_event(self, channel: int, timeout: Optional[float] = None) -> Optional[int]:
        """The value of the oldest event of channel not taken yet, waiting at most
        timeout seconds (None: until one comes); None when none came."""
        channel = v.integer("channel", channel, 0, 7)
        with self._lock:
            events = self._queues.get(channel)
        if events is None:
            raise ValueError(f"channel {channel}: call listen({channel}) first")
        if timeout is not None:
            timeout = v.number("timeout", timeout, 0, 1e9)
        try:
            return events.get(timeout=timeout)
        except queue.Empty:
            return None

    def count(self, channel: int, reset: bool = False) -> int:
        """Events on channel since listen or the last reset (channel 4: the EVM state)."""
        return check(library().qbxInterrupt_CheckReceived(self._h, v.integer("channel", channel, 0, 7),
                                                          1 if reset else 0), "reading the event count")

    def watch_evm(self, callback: Optional[Callable[[int], None]]) -> int:
        """Calls callback(state) on each EVM event (None stops the reporting);
        returns the EVM state."""
        handler = EventCallback(lambda channel, state: callback(state)) if callback else None
        state = check(library().qbxStatus_EVMDetect(self._h, 1 if callback else 0, handler.c if handler else EVENT_CALLBACK()),
                      "EVM reporting")
        keep(self._h, "evm", handler)
        return state

    def evm_state(self) -> int:
        """The EVM state, without changing the reporting."""
        return check(library().qbxStatus_EVMDetect(self._h, 2, EVENT_CALLBACK()), "reading the EVM state")
