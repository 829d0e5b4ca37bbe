"""The MIPI RFFE master and the single-wire buses (Strobix, OneWire) of an adapter."""
from typing import List, Sequence, Tuple

from . import _values as v
from ._family import Family
from ._native import byte_buffer, check, library

RFFE_READ_PIECE = 54   # one reply
RFFE_WRITE_PIECE = 51  # an extended write
RFFE_LONG_WRITE_PIECE = 50


class Rffe(Family):
    """The RFFE master: slave addresses 0 to 255, registers 0 to 0xFFFF; the
    plain, extended and long forms are chosen as the range needs."""

    @staticmethod
    def _args(slave, register, count):
        slave = v.integer("slave", slave, 0, 255)
        register = v.integer("register", register, 0, 0xFFFF)
        if register + count > 0x10000:
            raise ValueError(f"register + count: at most 0x10000 (the access runs past register 0xFFFF)")
        return slave, register

    def read(self, slave: int, register: int, count: int = 1) -> bytes:
        """count bytes (1 to 65536) from register on."""
        count = v.integer("count", count, 1, 0x10000)
        slave, register = self._args(slave, register, count)
        lib = library()
        what = f"reading RFFE slave 0x{slave:02x}"
        if count == 1 and register <= 0xFF:
            return bytes([check(lib.qbxRFFE_RegisterRead(self._h, slave, register), what)])
        data = bytearray()
        for offset in range(0, count, RFFE_READ_PIECE):
            n = min(RFFE_READ_PIECE, count - offset)
            r = register + offset
            buffer = byte_buffer(n)
            read = lib.qbxRFFE_ExtRegisterReadLong if r + n > 0x100 else lib.qbxRFFE_ExtRegisterRead
            got = check(read(self._h, slave, r, n, buffer), what)
            if got != n:
                raise OSError(f"short read from RFFE slave 0x{slave:02x}: {got} of {n} bytes")
            data += bytes(buffer)[:n]
        return bytes(data)

    def write(self, slave: int, register: int, data: bytes) -> None:
        """Writes data from register on."""
        data = v.data_bytes("data", data)
        if not data:
            raise ValueError("data: at least one byte")
        slave, register = self._args(slave, register, len(data))
        lib = library()
        what = f"writing RFFE slave 0x{slave:02x}"
        if len(data) == 1 and register <= 0xFF:
            check(lib.qbxRFFE_RegisterWrite(self._h, slave, register, data[0]), what)
            return
        long_form = register + len(data) > 0x100
        piece = RFFE_LONG_WRITE_PIECE if long_form else RFFE_WRITE_PIECE
        write = lib.qbxRFFE_ExtRegisterWriteLong if long_form else lib.qbxRFFE_ExtRegisterWrite
        for offset in range(0, len(data), piece):
            part = data[offset:offset + piece]
            check(write(self._h, slave, register + offset, len(part), byte_buffer(part)), what)

    def write_register_zero(self, slave: int, value: int) -> None:
        """The register-0 write of value (0 to 127)."""
        check(library().qbxRFFE_RegisterZeroWrite(self._h, v.integer("slave", slave, 0, 255),
                                                  v.integer("value", value, 0, 127)), "RFFE register-0 write")


class Strobix(Family):
    """The Strobix single-wire bus; speeds and acknowledge modes are adapter codes."""

    def set_thresholds(self, upper: int, lower: int) -> None:
        """The input thresholds (0 to 255 each)."""
        check(library().qbxStrobix_Control(self._h, v.integer("upper", upper, 0, 255),
                                           v.integer("lower", lower, 0, 255)), "setting the Strobix thresholds")

    def write(self, data: bytes = b"", bits: Sequence[int] = (), speed: int = 0, ack: int = 0) -> None:
        """Sends the whole bytes of data, then the loose bits (0 or 1 each, at most
        8); bytes and bits together at most 49."""
        data = v.data_bytes("data", data)
        bits = [v.integer("bit", b, 0, 1) for b in bits]
        if len(bits) > 8:
            raise ValueError(f"bits: at most 8 (got {len(bits)})")
        if len(data) + len(bits) > 49:
            raise ValueError(f"data and bits: at most 49 together (got {len(data) + len(bits)})")
        if not data and not bits:
            raise ValueError("data or bits: something to send")
        check(library().qbxStrobix_Write(self._h, byte_buffer(data) if data else None, len(data),
                                         byte_buffer(bytes(bits)) if bits else None, len(bits),
                                         v.integer("speed", speed, 0, 255), v.integer("ack", ack, 0, 255)),
              "Strobix write")

    def read(self, count: int, bits: int = 0, speed: int = 0) -> Tuple[bytes, List[int]]:
        """count whole bytes (0 to 51) and bits loose bits (0 to 8, not both 0):
        (bytes, [bit, ...])."""
        count = v.integer("count", count, 0, 51)
        bits = v.integer("bits", bits, 0, 8)
        if not count and not bits:
            raise ValueError("count or bits: something to read")
        buffer = byte_buffer(count + bits)
        got = check(library().qbxStrobix_Read(self._h, v.integer("speed", speed, 0, 255), count, bits, buffer),
                    "Strobix read")
        if got != count + bits:
            raise OSError(f"short Strobix read: {got} of {count + bits} bytes")
        raw = bytes(buffer)[:got]
        return raw[:count], [b & 1 for b in raw[count:]]

    def transfer(self, data: bytes, bits: int, speed: int = 0, ack: int = 0) -> bytes:
        """Sends the first bits (1 to 400) bits of data and returns the device's
        answer ((bits + 7) // 8 bytes at most)."""
        bits = v.integer("bits", bits, 1, 400)
        data = v.data_bytes("data", data)
        if len(data) < (bits + 7) // 8:
            raise ValueError(f"data: {bits} bits need {(bits + 7) // 8} bytes (got {len(data)})")
        buffer = byte_buffer((bits + 7) // 8)
        got = check(library().qbxStrobix_WriteAndRead(self._h, bits, byte_buffer(data), buffer,
                                                      v.integer("speed", speed, 0, 255),
                                                      v.integer("ack", ack, 0, 255)), "Strobix transfer")
        return bytes(buffer)[:got]


class OneWire(Family):
    """The OneWire pulse output; times are in the adapter's time unit."""

    def set_mode(self, mode: int) -> None:
        """The mode code (0 to 255)."""
        check(library().qbxOneWire_SetMode(self._h, v.integer("mode", mode, 0, 255)), "setting the OneWire mode")

    def setup_pulses(self, setup: int, low: int, high: int, store: int, invert: bool = False) -> None:
        """Pulse timing: setup, low, high and store times (0 to 65535 each)."""
        times: List[int] = [v.integer(name, t, 0, 0xFFFF)
                            for name, t in (("setup", setup), ("low", low), ("high", high), ("store", store))]
        check(library().qbxOneWire_PulseSetup(self._h, *times, 1 if invert else 0), "setting the pulse timing")

    def pulse(self, address: int, pulses: int) -> None:
        """Sends pulses (0 to 65535) pulses to address (0 to 255)."""
        address = v.integer("address", address, 0, 255)
        pulses = v.integer("pulses", pulses, 0, 0xFFFF)
        send = library().qbxOneWire_PulseWrite if pulses <= 255 else library().qbxOneWire_PulseWriteEx
        check(send(self._h, address, pulses), "sending pulses")

    def set_output(self, level: int) -> None:
        """Holds the output at level (0 or 1)."""
        check(library().qbxOneWire_SetOutput(self._h, v.integer("level", level, 0, 1)), "setting the output")
