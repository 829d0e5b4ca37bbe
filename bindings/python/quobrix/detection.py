"""Arrivals and removals of adapters, as events.

    with quobrix.DeviceEvents() as events:
        for event in events:            # DeviceEvent("arrived", "qb000001")
            print(event.kind, event.serial)
"""
import collections
import queue
import threading
from typing import Iterator, Optional

from . import _values as v
from ._native import DETECT_CALLBACK, library
from .errors import QuobrixError

DeviceEvent = collections.namedtuple("DeviceEvent", "kind serial")
DeviceEvent.__doc__ = """An adapter arrived ("arrived") or was removed ("removed"); its serial
number in lower case ("" for an adapter in its loader)."""

_lock = threading.Lock()    # the list of watchers (taken by the detection thread too)
_switch = threading.Lock()  # switching the library's detection on and off
_watchers = []
_callback = None  # the library's one detection callback, while anyone watches


def _deliver(connected, serial):
    event = DeviceEvent("arrived" if connected else "removed", serial.decode("ascii", "replace") if serial else "")
    with _lock:
        watchers = list(_watchers)
    for watcher in watchers:
        watcher._put(event)


class DeviceEvents:
    """Watches for adapters plugged in and out from creation to close(); the
    events wait in order until taken (get, or iteration). While one is open the
    library reports to it instead of reopening adapters that came back itself:
    open them again."""

    def __init__(self):
        global _callback
        self._events: "queue.Queue[DeviceEvent]" = queue.Queue()
        self._closed = False
        with _switch:
            if _callback is None:
                callback = DETECT_CALLBACK(_deliver)
                if library().qbxEnableDeviceDetect(1, callback) != 1:
                    raise QuobrixError(-25, "adapters cannot be watched on this system", "watching")
                _callback = callback
            with _lock:
                _watchers.append(self)

    def _put(self, event):
        self._events.put(event)

    def get(self, timeout: Optional[float] = None) -> Optional[DeviceEvent]:
        """The next event, waiting at most timeout seconds (None: until one
        comes); None when none came."""
        if timeout is not None:
            timeout = v.number("timeout", timeout, 0, 1e9)
        try:
            return self._events.get(timeout=timeout)
        except queue.Empty:
            return None

    def __iter__(self) -> Iterator[DeviceEvent]:
        while not self._closed:
            event = self.get(0.2)  # a short slice, so that close() and Ctrl-C end the loop
            if event is not None:
                yield event

    def close(self) -> None:
        """Stops watching (the library's detection stops with the last watcher)."""
        global _callback
        with _switch:
            with _lock:
                if self._closed:
                    return
                self._closed = True
                _watchers.remove(self)
                last = not _watchers
            if last and _callback is not None:
                # Without the list's lock: the detection thread may be delivering now.
                library().qbxEnableDeviceDetect(0, DETECT_CALLBACK())
                _callback = None

    def __enter__(self) -> "DeviceEvents":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
