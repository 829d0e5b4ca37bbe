"""Firmware: what each adapter runs, and loading the firmware this library
needs (built into it), with a progress callback."""
import collections
import threading
import time
from typing import Callable, List, Optional

from . import adapter as _adapter
from ._native import DIALOG_HANDLER, PROMPT_HANDLER, library
from .errors import DeviceNotFoundError, FirmwareError

FirmwareStatus = collections.namedtuple("FirmwareStatus", "serial firmware required current")
FirmwareStatus.__doc__ = """An adapter's firmware: serial number (None in its loader), the version
it runs (None in its loader), the version required, and whether they match."""

_REQUIRED_CODE = 0x02060300
_LOADER_DIALOG, _HELP_DIALOG, _FILES_DIALOG = 104, 1011, 107
_UPDATE_BUTTON, _CLOSE_BUTTON, _OK_BUTTON = 1006, 2, 1
_DIALOG_SHOW, _DIALOG_ENABLE, _DIALOG_ROW, _DIALOG_PROGRESS = 4, 5, 7, 9
_DIALOG_NOTICE, _DIALOG_RATE, _DIALOG_WAIT = 11, 12, 13
_ANSWER_OK, _ANSWER_YES, _PROMPT_YESNO = 1, 6, 4
_LOADER_ARRIVAL_S = 15
_update_lock = threading.Lock()  # one update at a time in a process


def firmware_status() -> List[FirmwareStatus]:
    """Each adapter present, with the firmware it runs against the one required."""
    required = _adapter.REQUIRED_FIRMWARE
    return [FirmwareStatus(a.serial, a.firmware, required, a.firmware == required)
            for a in _adapter.list_adapters()]


class _Loader:
    """Plays the user of the library's loader dialog: presses Update once it is
    offered, Close once the update is over, and passes the progress on."""

    def __init__(self, progress):
        self.progress = progress
        self.start = time.monotonic()
        self.shown = self.pressed = False
        self.enabled = True
        self.percent, self.rate, self.phase = 0, 0, "waiting for the loader"
        self.notices = []
        self.idle = threading.Event()  # never set: the dialog's tick is its time limit
        self.c = DIALOG_HANDLER(self._event)
        self.prompt = PROMPT_HANDLER(lambda context, title, text, buttons:
                                     _ANSWER_YES if buttons == _PROMPT_YESNO else _ANSWER_OK)

    def _report(self):
        if self.progress is not None:
            try:
                self.progress(self.percent, self.phase, self.rate)
            except Exception as error:  # reported after the update, never into the library
                self.notices.append(f"progress callback: {error!r}")

    def _event(self, context, dialog, event, control, value, text):
        text = text.decode("utf-8", "replace") if text else ""
        if event == _DIALOG_SHOW and dialog == _LOADER_DIALOG and control == _UPDATE_BUTTON:
            self.shown = value != 0
        elif event == _DIALOG_ENABLE and dialog == _LOADER_DIALOG and control == _UPDATE_BUTTON:
            self.enabled = value != 0
        elif event == _DIALOG_ROW and dialog == _LOADER_DIALOG and text:
            self.phase = text.splitlines()[0]
            self._report()
        elif event == _DIALOG_PROGRESS:
            self.percent = value
            self._report()
        elif event == _DIALOG_RATE:
            self.rate = value
        elif event == _DIALOG_NOTICE:
            self.notices.append(text)
        elif event == _DIALOG_WAIT:
            return self._wait(dialog, value)
        return 0

    def _wait(self, dialog, milliseconds):
        if dialog == _HELP_DIALOG:
            return _OK_BUTTON
        if dialog == _FILES_DIALOG:
            return _CLOSE_BUTTON
        if not self.pressed and self.shown and self.enabled:
            self.pressed = True
            return _UPDATE_BUTTON
        if self.pressed and not self.shown:
            return _CLOSE_BUTTON
        if not self.pressed and time.monotonic() - self.start > _LOADER_ARRIVAL_S:
            self.notices.append(f"the adapter did not show up in its loader within {_LOADER_ARRIVAL_S} s")
            return _CLOSE_BUTTON
        self.idle.wait(max(milliseconds, 0) / 1000)
        return 0

    def run(self, serial):
        lib = library()
        with _update_lock:
            lib.qbxPrompt_SetHandler(self.prompt, None)
            lib.qbxDialog_SetHandler(self.c, None)
            try:
                return lib.DoFirmwareUpdate(_REQUIRED_CODE, b"", serial.encode())
            finally:
                lib.qbxDialog_SetHandler(DIALOG_HANDLER(), None)
                lib.qbxPrompt_SetHandler(PROMPT_HANDLER(), None)


def _running_firmware(serial):
    lib = library()
    previous = lib.qbxSuppressFirmwareCheck(1)
    try:
        handle = lib.qbxOpen(serial.encode())
        if handle <= 0:
            return None
        try:
            return _adapter._firmware(handle)
        finally:
            lib.qbxClose(handle)
    finally:
        lib.qbxSuppressFirmwareCheck(previous)


def _failed(loader, what):
    details = "".join(f"\n  {n}" for n in loader.notices)
    return FirmwareError(-25, f"the firmware update did not complete{details}", what)


def update_firmware(serial: Optional[str] = None,
                    progress: Optional[Callable[[int, str, int], None]] = None) -> str:
    """Loads the required firmware into the running adapter serial (None: the
    only one present). progress(percent, phase, bytes_per_second) is called as
    the update goes on. Returns the adapter's serial number once it runs the
    required firmware; FirmwareError otherwise (an adapter left in its loader
    is taken up again by recover_firmware)."""
    serials = _adapter.present_serials()
    if serial is None:
        if len(serials) != 1:
            raise DeviceNotFoundError(-12, "no adapter present" if not serials else
                                      f"several adapters present ({', '.join(serials)}): name one", "update")
        serial = serials[0]
    named = [s for s in serials if s.lower() == str(serial).lower()]
    if not named:
        raise DeviceNotFoundError(-12, f"not present (present: {', '.join(serials) or 'none'})", str(serial))
    serial = named[0]
    with _adapter._open_lock:
        if serial.lower() in _adapter._open:
            raise FirmwareError(-8, "the adapter is open in this process: close it first", serial)
    loader = _Loader(progress)
    agreed = loader.run(serial)
    if agreed != 1 or _running_firmware(serial) != _adapter.REQUIRED_FIRMWARE:
        raise _failed(loader, serial)
    return serial


def recover_firmware(progress: Optional[Callable[[int, str, int], None]] = None) -> str:
    """Loads the required firmware into an adapter waiting in its loader (left
    there by an update that did not complete). Returns the serial number of
    the adapter that came back running it; FirmwareError otherwise."""
    lib = library()
    if lib.BSL_NumOfUSBDevices(0x2047, 0x0200) < 1:
        raise DeviceNotFoundError(-12, "no adapter waits in its loader", "recover")
    before = {s.lower() for s in _adapter.present_serials()}
    loader = _Loader(progress)
    agreed = loader.run("")
    # Only an adapter that was not there before is the one recovered.
    back = [s for s in _adapter.present_serials() if s.lower() not in before]
    done = [s for s in back if _running_firmware(s) == _adapter.REQUIRED_FIRMWARE]
    if agreed != 1 or not done:
        raise _failed(loader, "recover")
    return done[0]
