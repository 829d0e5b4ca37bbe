"""Adapters: listing, opening, and one object per bus family."""
import array
import collections
import ctypes
import time

from ._native import byte_buffer, check, library
from .errors import DeviceNotFoundError, FirmwareError

try:
    import numpy as _numpy
except ImportError:  # NumPy is optional
    _numpy = None

AdapterInfo = collections.namedtuple("AdapterInfo", "serial firmware controller mode")

_CONTROLLERS = {1: "Quobrix", 2: "Vantorb", 4: "older firmware"}
_I2C_SPEEDS = {100: 0, 400: 1, 1000: 2, 10: 3}
_BAUDS = [9600, 19200, 38400, 57600, 115200, 230400, 300, 320, 600, 1200, 2400, 4800]
_READ_CHUNK = 48   # bytes a register read asks for at a time (a reply holds 54)
_WRITE_CHUNK = 50  # bytes qbxI2C_MultiRegisterWrite takes
_RAW_WRITE_MAX = 51
_COMBINED_WRITE_MAX = 50
_READ_MAX = 54


def _serials():
    lib = library()
    n = check(lib.qbxFindControllers(), "listing adapters")
    serials = []
    for i in range(n):
        buffer = ctypes.create_string_buffer(64)
        if lib.qbxGetSerialNumber(i, buffer) >= 0:
            serials.append(buffer.value.decode("ascii", "replace"))
    return serials


def _firmware(handle):
    version = ctypes.create_string_buffer(8)
    if library().qbxFirmwareVersion_Read(handle, version, 8) != 4:
        return None
    return tuple(version.raw[:4])


def list_adapters():
    """The adapters present: AdapterInfo(serial, firmware, controller, mode) each.

    Running adapters are opened briefly to read their firmware version; an
    adapter waiting in its loader has no serial number (None)."""
    lib = library()
    serials = _serials()
    loaders = max(lib.qbxFindControllersBSL(2), 0)
    found = []
    previous = lib.qbxSuppressFirmwareCheck(1)
    try:
        for serial in serials:
            handle = lib.qbxOpen(serial.encode())
            firmware, controller = None, None
            if handle > 0:
                firmware = _firmware(handle)
                controller = _CONTROLLERS.get(lib.qbxStatus_GetControllerType(handle), "unknown")
                lib.qbxClose(handle)
            found.append(AdapterInfo(serial, firmware, controller, "running"))
    finally:
        lib.qbxSuppressFirmwareCheck(previous)
    found.extend(AdapterInfo(None, None, None, "loader") for _ in range(loaders))
    return found


def open(serial=None, check_firmware=True):
    """Opens an adapter: the one with this serial number, else the only one present."""
    return Adapter(serial, check_firmware=check_firmware)


class Adapter:
    """One open adapter; closes on exit from a with block."""

    def __init__(self, serial=None, check_firmware=True):
        lib = library()
        serials = _serials()
        if serial is None:
            if len(serials) != 1:
                raise DeviceNotFoundError(-12, "no adapter present" if not serials else
                                          f"several adapters present ({', '.join(serials)}): name one", "open")
            serial = serials[0]
        else:
            named = [s for s in serials if s.lower() == serial.lower()]
            if not named:
                raise DeviceNotFoundError(-12, f"not present (present: {', '.join(serials) or 'none'})", serial)
            serial = named[0]
        previous = lib.qbxSuppressFirmwareCheck(0 if check_firmware else 1)
        try:
            handle = lib.qbxOpen(serial.encode())
        finally:
            lib.qbxSuppressFirmwareCheck(previous)
        if handle == 0:
            raise FirmwareError(-32, "the adapter needs another firmware version: run qbx fw update", serial)
        self.handle = check(handle, f"opening {serial}")
        self.serial = serial
        self.i2c = I2C(self)
        self.gpio = Gpio(self)
        self.uart = Uart(self)
        self.adc = Adc(self)
        self.spi = Spi(self)

    def close(self):
        if self.handle:
            library().qbxClose(self.handle)
            self.handle = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return f"<quobrix.Adapter {self.serial} handle=0x{self.handle:04X}>"

    @property
    def firmware(self):
        """The firmware version as (major, minor, build, revision)."""
        return _firmware(self.handle)


class _Family:
    def __init__(self, adapter):
        self._adapter = adapter

    @property
    def _h(self):
        return self._adapter.handle


class I2C(_Family):
    """The I2C master. Addresses are 7-bit; long transfers are split."""

    def configure(self, speed_khz=100, pullups=True):
        if speed_khz not in _I2C_SPEEDS:
            raise ValueError(f"speed_khz: one of {sorted(_I2C_SPEEDS)}")
        check(library().qbxI2C_Control(self._h, _I2C_SPEEDS[speed_khz], 7, 1 if pullups else 0), "I2C set-up")

    def read(self, address, count, register=None):
        """count bytes: from register on, or (without one) as a plain read."""
        lib = library()
        data = bytearray()
        for offset in range(0, count, _READ_CHUNK):
            n = min(_READ_CHUNK, count - offset)
            buffer = byte_buffer(n)
            if register is None:
                if count > _READ_MAX:
                    raise ValueError(f"a plain read carries at most {_READ_MAX} bytes; give a register")
                got = check(lib.qbxI2C_RawRead(self._h, address, n, buffer), f"reading 0x{address:02x}")
            else:
                got = check(lib.qbxI2C_MultiRegisterRead(self._h, address, (register + offset) & 0xFF, n, buffer),
                            f"reading 0x{address:02x}")
            if got != n:
                raise OSError(f"short read from 0x{address:02x}: {got} of {n} bytes")
            data += bytes(buffer)[:n]
        return bytes(data)

    def write(self, address, data, register=None):
        """Writes data: from register on, or (without one) as it stands."""
        lib = library()
        data = bytes(data)
        if register is None:
            if len(data) > _RAW_WRITE_MAX:
                raise ValueError(f"a plain write carries at most {_RAW_WRITE_MAX} bytes; give a register")
            check(lib.qbxI2C_RawWrite(self._h, address, len(data), byte_buffer(data)), f"writing 0x{address:02x}")
            return
        for offset in range(0, len(data), _WRITE_CHUNK):
            piece = data[offset:offset + _WRITE_CHUNK]
            check(lib.qbxI2C_MultiRegisterWrite(self._h, address, (register + offset) & 0xFF, len(piece),
                                                byte_buffer(piece)), f"writing 0x{address:02x}")

    def write_read(self, address, data, count):
        """Writes data, then reads count bytes after a repeated start."""
        data = bytes(data)
        if len(data) > _COMBINED_WRITE_MAX or count > _READ_MAX:
            raise ValueError(f"at most {_COMBINED_WRITE_MAX} bytes out and {_READ_MAX} in")
        buffer = byte_buffer(count)
        got = check(library().qbxI2C_BlockWriteBlockRead(self._h, address, len(data), byte_buffer(data), count,
                                                         buffer), f"transfer with 0x{address:02x}")
        return bytes(buffer)[:got]

    def scan(self):
        """Addresses 0x08 to 0x77 that answer."""
        found = []
        for address in range(0x08, 0x78):
            rc = library().qbxI2C_RawRead(self._h, address, 1, byte_buffer(1))
            if rc >= 0:
                found.append(address)
            elif rc not in (-44, -45):
                check(rc, f"probing 0x{address:02x}")
        return found


class Gpio(_Family):
    """Pins 1 to 13: gpio[3] reads a level, gpio[3] = 1 drives it."""

    PINS = 13

    def _states(self):
        buffer = byte_buffer(self.PINS)
        n = check(library().qbxGPIO_ReadState(self._h, self.PINS, buffer), "reading the pins")
        if n < self.PINS:
            raise OSError(f"the adapter sent {n} pin states")
        return [1 if b else 0 for b in bytes(buffer)[:self.PINS]]

    def _pin(self, pin):
        if not 1 <= pin <= self.PINS:
            raise IndexError(f"pins are 1 to {self.PINS}")
        return pin - 1

    def __getitem__(self, pin):
        return self._states()[self._pin(pin)]

    def __setitem__(self, pin, level):
        states = self._states()  # the other pins keep their level
        states[self._pin(pin)] = 1 if level else 0
        check(library().qbxGPIO_WriteState(self._h, *states), "writing the pins")

    def read_all(self):
        """The 13 levels, pin 1 first."""
        return self._states()

    def set_modes(self, modes):
        """Pin functions from {pin: 'in'|'out'|'pullup'|'pulldown'}; pins not named become inputs."""
        codes = {"in": 0, "out": 1, "pullup": 2, "pulldown": 3}
        functions = [0] * self.PINS
        for pin, mode in modes.items():
            functions[self._pin(pin)] = codes[mode]
        check(library().qbxGPIO_WriteControl(self._h, *functions), "setting the pin functions")


class Uart(_Family):
    """The UART; received bytes wait in the library's queue until read."""

    def configure(self, baud=115200, frame="8N1"):
        if baud not in _BAUDS:
            raise ValueError(f"baud: one of {sorted(_BAUDS)}")
        if len(frame) != 3 or frame[0] not in "78" or frame[1].upper() not in "NOE" or frame[2] not in "12":
            raise ValueError("frame: data bits, parity and stop bits, as 8N1")
        parity = "NOE".index(frame[1].upper())
        check(library().qbxUART_Control(self._h, _BAUDS.index(baud), parity, 0, 0 if frame[0] == "8" else 1,
                                        0 if frame[2] == "1" else 1), "UART set-up")

    def write(self, data):
        data = bytes(data)
        for offset in range(0, len(data), 54):
            piece = data[offset:offset + 54]
            check(library().qbxUART_Write(self._h, len(piece), byte_buffer(piece)), "UART write")

    def read(self, count=255, timeout=0.05):
        """Up to count bytes; waits up to timeout seconds for them to arrive."""
        data = bytearray()
        deadline = time.monotonic() + timeout
        while len(data) < count:
            n = min(255, count - len(data))
            buffer = byte_buffer(n)
            got = check(library().qbxUART_Read(self._h, n, buffer), "UART read")  # waits ~50 ms when empty
            data += bytes(buffer)[:got]
            if got == 0 and time.monotonic() >= deadline:
                break
        return bytes(data)


class Spi(_Family):
    """The SPI master; longer transfers go in 53-byte pieces."""

    def transfer(self, data, mode=0, speed_khz=1000):
        divider = max(1, -(-8000 // speed_khz))
        lib = library()
        check(lib.qbxSPI_Control(self._h, mode & 1, mode >> 1, 0, 0, 0, 0, divider >> 8, divider & 0xFF),
              "SPI set-up")
        out = bytearray()
        data = bytes(data)
        for offset in range(0, len(data), 53):
            piece = data[offset:offset + 53]
            buffer = byte_buffer(piece)
            got = check(lib.qbxSPI_WriteAndRead(self._h, len(piece), buffer), "SPI transfer")
            out += bytes(buffer)[:got]
        return bytes(out)


class Adc(_Family):
    """The ADC: 12-bit codes."""

    def convert(self):
        """One conversion: the code of every channel that is on, lowest channel first."""
        buffer = byte_buffer(62)
        n = check(library().qbxADC_ConvertAndRead(self._h, 62, buffer), "ADC conversion")
        raw = bytes(buffer)[1:n]
        return [raw[i] | raw[i + 1] << 8 for i in range(0, len(raw) - 1, 2)]

    def acquire(self, samples, interval_us=1000, rate=None, timeout=None):
        """samples codes, one every interval_us (or at rate per second): a NumPy
        uint16 array when NumPy is there, else an array('H')."""
        if not 1 <= samples <= 65535:
            raise ValueError("samples: 1 to 65535 an acquisition")
        if rate:
            interval_us = round(1e6 / rate)
        lib = library()
        check(lib.qbxADC_Acquire(self._h, int(interval_us), samples), "starting the acquisition")
        result = array.array("H")
        buffer = (ctypes.c_ushort * 2048)()
        status = byte_buffer(16)
        limit = timeout if timeout is not None else 2 + samples * interval_us / 1e6
        deadline = time.monotonic() + limit

        def take():
            n = lib.qbxADC_GetData(self._h, 0, min(2048, samples - len(result)), buffer)
            if n > 0:
                raw = ctypes.string_at(buffer, 2 * n)  # low byte first, as the adapter sends them
                result.extend(raw[i] | raw[i + 1] << 8 for i in range(0, 2 * n, 2))
            elif n != -2:
                check(n, "reading samples")
            return n

        while len(result) < samples:
            if take() > 0:
                continue
            lib.qbxADC_GetStatus(self._h, status)
            if status[3]:  # ended: what was on its way is queued
                if take() > 0:
                    continue
                break
            if time.monotonic() > deadline:
                break
            time.sleep(0.002)  # the library queues 2048 samples and has no wait on their arrival
        if len(result) < samples:
            raise OSError(f"the adapter sent {len(result)} of {samples} samples")
        return _numpy.array(result, dtype=_numpy.uint16) if _numpy is not None else result
