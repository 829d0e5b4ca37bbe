"""Adapters: listing, opening, and the objects of their channel families."""
import collections
import ctypes
import threading
from typing import List, Optional, Tuple

from ._events import forget
from ._native import check, library
from .analog import Adc, Dac
from .board import Board, Interrupts
from .capture import Capture
from .errors import DeviceNotFoundError, FirmwareError, QuobrixError
from .gpio import Gpio
from .i2c import I2C
from .power import Counter, Power, Pwm
from .spi import Spi
from .uart import Uart
from .wire import OneWire, Rffe, Strobix

AdapterInfo = collections.namedtuple("AdapterInfo", "serial firmware controller mode")
AdapterInfo.__doc__ = """One adapter present: its serial number (None in its loader), firmware as
(major, minor, build, revision), controller type ("Quobrix", "Vantorb", ...)
and mode ("running" or "loader")."""

REQUIRED_FIRMWARE = (2, 6, 3, 0)  # what this library runs with

_CONTROLLERS = {1: "Quobrix", 2: "Vantorb", 4: "older firmware"}
_SERIAL_ROOM = 64  # a serial number is at most 40 characters

# The adapters this process has open through the package: serial (lower
# case) -> [handle, number of Adapter objects on it]. The library hands out
# one handle per adapter, so the objects share it and the last one closes it.
_open_lock = threading.Lock()
_open = {}
# Serial numbers in the order they were first listed: an adapter keeps its
# place in the listing while it is open here (the library lists only the
# adapters not open).
_order = []


def _listed_serials() -> List[str]:
    """The serial numbers of the adapters present and not open, in full."""
    lib = library()
    n = check(lib.qbxFindControllers(), "listing adapters")
    whole = lib.exports("qbxGetSerialNumberEx")
    serials = []
    for i in range(n):
        buffer = ctypes.create_string_buffer(_SERIAL_ROOM)
        status = lib.qbxGetSerialNumberEx(i, buffer, len(buffer)) if whole else lib.qbxGetSerialNumber(i, buffer)
        if status >= 0:
            serials.append(buffer.value.decode("ascii", "replace"))
    return serials


def present_serials() -> List[str]:
    """Serial numbers of the running adapters present, those open in this
    process included, each in its place in the first listing that showed it."""
    listed = _listed_serials()
    with _open_lock:
        for serial in listed:
            if serial.lower() not in (s.lower() for s in _order):
                _order.append(serial)
        held = {key for key in _open}
        present = {s.lower() for s in listed} | held
        return [s for s in _order if s.lower() in present]


def _firmware(handle) -> Optional[Tuple[int, int, int, int]]:
    version = ctypes.create_string_buffer(8)
    if library().qbxFirmwareVersion_Read(handle, version, 8) != 4:
        return None
    return tuple(version.raw[:4])


def list_adapters() -> List[AdapterInfo]:
    """The adapters present: AdapterInfo(serial, firmware, controller, mode) each.

    Running adapters are opened briefly to read their firmware version (those
    open in this process are read through their handle); an adapter waiting
    in its loader has no serial number (None)."""
    lib = library()
    serials = present_serials()
    loaders = max(lib.qbxFindControllersBSL(2), 0)
    found = []
    previous = lib.qbxSuppressFirmwareCheck(1)
    try:
        for serial in serials:
            with _open_lock:
                held = _open.get(serial.lower())
            handle = held[0] if held else lib.qbxOpen(serial.encode())
            firmware, controller = None, None
            if held:
                firmware, controller = _firmware(handle), held[2]
            elif handle > 0:
                firmware = _firmware(handle)
                controller = _CONTROLLERS.get(lib.qbxStatus_GetControllerType(handle), "unknown")
                lib.qbxClose(handle)
            found.append(AdapterInfo(serial, firmware, controller, "running"))
    finally:
        lib.qbxSuppressFirmwareCheck(previous)
    found.extend(AdapterInfo(None, None, None, "loader") for _ in range(loaders))
    return found


def open(serial: Optional[str] = None, check_firmware: bool = True) -> "Adapter":
    """Opens an adapter: the one with this serial number (any letter case), else
    the only one present. An adapter already open in this process gives an
    object on the same handle."""
    return Adapter(serial, check_firmware=check_firmware)


def _handle_serial(handle) -> str:
    buffer = ctypes.create_string_buffer(_SERIAL_ROOM)
    check(library().qbxGetSerialNumberFromHandle(handle, buffer, len(buffer)), "reading the serial number")
    return buffer.value.decode("ascii", "replace")


class Adapter:
    """One open adapter; closes on exit from a with block.

    Its channels: i2c, gpio, spi, uart, adc, dac, capture, power, pwm,
    counter, rffe, strobix, onewire, board (revision, LED, memory, restart),
    interrupts (event inputs and callbacks). Several objects on the same
    adapter share its handle; the last one closed closes it."""

    def __init__(self, serial: Optional[str] = None, check_firmware: bool = True):
        lib = library()
        self.handle = 0
        serials = present_serials()
        if serial is None:
            if len(serials) != 1:
                raise DeviceNotFoundError(-12, "no adapter present" if not serials else
                                          f"several adapters present ({', '.join(serials)}): name one", "open")
            serial = serials[0]
        if not isinstance(serial, str) or not serial or len(serial) > 40:
            raise ValueError(f"serial: a serial number of 1 to 40 characters (got {serial!r})")
        key = serial.lower()
        with _open_lock:
            held = _open.get(key)
            if held:
                held[1] += 1
                self.handle = held[0]
        if not self.handle:
            self.handle = self._open(lib, serial, serials, check_firmware)
        self._controller = _open[key][2]
        self.serial = _handle_serial(self.handle) if not held else next(
            (s for s in serials if s.lower() == key), serial)
        self._attach()

    def _open(self, lib, serial, serials, check_firmware):
        named = [s for s in serials if s.lower() == serial.lower()]
        previous = lib.qbxSuppressFirmwareCheck(0 if check_firmware else 1)
        try:
            handle = lib.qbxOpen(serial.encode())
        finally:
            lib.qbxSuppressFirmwareCheck(previous)
        if handle == 0:
            raise FirmwareError(-32, "the adapter needs firmware %d.%d.%d.%d: run qbx fw update, or "
                                "quobrix.update_firmware()" % REQUIRED_FIRMWARE, serial)
        if handle < 0 and not named:
            raise DeviceNotFoundError(-12, f"not present (present: {', '.join(serials) or 'none'})", serial)
        check(handle, f"opening {serial}")
        controller = _CONTROLLERS.get(lib.qbxStatus_GetControllerType(handle), "unknown")
        with _open_lock:
            held = _open.get(serial.lower())
            if held and held[0] == handle:  # another thread opened it meanwhile
                held[1] += 1
            else:
                _open[serial.lower()] = [handle, 1, controller]
            if serial.lower() not in (s.lower() for s in _order):
                _order.append(serial)
        return handle

    def _attach(self):
        self.i2c = I2C(self)
        self.gpio = Gpio(self)
        self.spi = Spi(self)
        self.uart = Uart(self)
        self.adc = Adc(self)
        self.dac = Dac(self)
        self.capture = Capture(self)
        self.power = Power(self)
        self.pwm = Pwm(self)
        self.counter = Counter(self)
        self.rffe = Rffe(self)
        self.strobix = Strobix(self)
        self.onewire = OneWire(self)
        self.board = Board(self)
        self.interrupts = Interrupts(self)

    def _live_handle(self) -> int:
        if not self.handle:
            raise QuobrixError(-7, "the adapter is closed", self.serial)
        return self.handle

    def close(self) -> None:
        """Releases this object's hold on the adapter; the last one closes the handle."""
        self._release(everyone=False)

    def _drop(self) -> None:
        """Closes the handle for every object on it (the adapter left the bus)."""
        self._release(everyone=True)

    def _release(self, everyone):
        if not self.handle:
            return
        handle, self.handle = self.handle, 0
        key = self.serial.lower()
        with _open_lock:
            held = _open.get(key)
            ours = held is not None and held[0] == handle
            last = not ours or everyone or held[1] <= 1
            if ours:
                if last:
                    del _open[key]
                else:
                    held[1] -= 1
        if last:
            library().qbxClose(handle)
            forget(handle)  # the library calls its handlers no more

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return not self.handle

    def __enter__(self) -> "Adapter":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self):
        return f"<quobrix.Adapter {self.serial} handle=0x{self.handle:04X}>"

    @property
    def firmware(self) -> Optional[Tuple[int, int, int, int]]:
        """The firmware version as (major, minor, build, revision)."""
        return _firmware(self._live_handle())

    @property
    def controller(self) -> str:
        """The controller type: "Quobrix", "Vantorb" or "older firmware"."""
        return self._controller
