"""The I2C master of an adapter."""
from typing import List, Optional

from . import _values as v
from ._family import Family
from ._native import byte_buffer, check, library

SPEEDS_KHZ = {100: 0, 400: 1, 1000: 2, 10: 3}
READ_CHUNK = 48   # bytes a register read asks for at a time (a reply holds 54)
WRITE_CHUNK = 50  # bytes a register write takes
RAW_WRITE_MAX = 51
COMBINED_WRITE_MAX = 50
READ_MAX = 54
_NAK = (-44, -45)


def _address(address):
    return v.integer("address", address, 0, 0x3FF)


class I2C(Family):
    """The I2C master. Addresses are 7-bit (10-bit after configure(ten_bit=True));
    register transfers longer than one packet are split."""

    def configure(self, speed_khz: int = 100, pullups: bool = True, ten_bit: bool = False) -> None:
        """Bus speed (10, 100, 400 or 1000 kHz), the adapter's pull-ups, address width."""
        v.choice("speed_khz", speed_khz, sorted(SPEEDS_KHZ))
        check(library().qbxI2C_Control(self._h, SPEEDS_KHZ[speed_khz], 10 if ten_bit else 7, 1 if pullups else 0),
              "I2C set-up")

    def read(self, address: int, count: int, register: Optional[int] = None) -> bytes:
        """count bytes: from register on (0 to 255, any count), or without one as
        a plain read (at most 54 bytes)."""
        address = _address(address)
        if register is None:
            count = v.integer("count", count, 0, READ_MAX)
        else:
            register = v.integer("register", register, 0, 255)
            count = v.integer("count", count, 0, 0xFFFF)
        lib = library()
        data = bytearray()
        chunk = READ_MAX if register is None else READ_CHUNK
        for offset in range(0, count, chunk):
            n = min(chunk, count - offset)
            buffer = byte_buffer(n)
            if register is None:
                got = check(lib.qbxI2C_RawRead(self._h, address, n, buffer), f"reading 0x{address:02x}")
            else:
                got = check(lib.qbxI2C_MultiRegisterRead(self._h, address, (register + offset) & 0xFF, n, buffer),
                            f"reading 0x{address:02x}")
            if got != n:
                raise OSError(f"short read from 0x{address:02x}: {got} of {n} bytes")
            data += bytes(buffer)[:n]
        return bytes(data)

    def write(self, address: int, data: bytes, register: Optional[int] = None) -> None:
        """Writes data: from register on (any length), or without one as it stands
        (at most 51 bytes)."""
        address = _address(address)
        lib = library()
        if register is None:
            data = v.data_bytes("data", data, RAW_WRITE_MAX)
            check(lib.qbxI2C_RawWrite(self._h, address, len(data), byte_buffer(data)), f"writing 0x{address:02x}")
            return
        register = v.integer("register", register, 0, 255)
        data = v.data_bytes("data", data)
        for offset in range(0, len(data), WRITE_CHUNK):
            piece = data[offset:offset + WRITE_CHUNK]
            check(lib.qbxI2C_MultiRegisterWrite(self._h, address, (register + offset) & 0xFF, len(piece),
                                                byte_buffer(piece)), f"writing 0x{address:02x}")

    def read_register(self, address: int, register: int) -> int:
        """One register's value, 0 to 255."""
        return check(library().qbxI2C_RegisterRead(self._h, _address(address), v.integer("register", register, 0, 255)),
                     f"reading 0x{address:02x}")

    def write_register(self, address: int, register: int, value: int) -> None:
        """Writes value (0 to 255) to one register."""
        check(library().qbxI2C_RegisterWrite(self._h, _address(address), v.integer("register", register, 0, 255),
                                             v.integer("value", value, 0, 255)), f"writing 0x{address:02x}")

    def read_memory(self, address: int, location: int, count: int, address_bytes: int = 2) -> bytes:
        """count bytes of a memory with a 1- or 2-byte internal address (an
        EEPROM of 64 KiB, say), from location on; split as needed."""
        address = _address(address)
        address_bytes = v.integer("address_bytes", address_bytes, 0, 2)
        top = (1 << (8 * address_bytes)) - 1 if address_bytes else 0
        location = v.integer("location", location, 0, top)
        count = v.integer("count", count, 0, 0x10000)
        data = bytearray()
        for offset in range(0, count, READ_CHUNK):
            n = min(READ_CHUNK, count - offset)
            buffer = byte_buffer(n)
            got = check(library().qbxI2C_InternalRead(self._h, address, (location + offset) & top, address_bytes, n,
                                                      buffer), f"reading 0x{address:02x}")
            if got != n:
                raise OSError(f"short read from 0x{address:02x}: {got} of {n} bytes")
            data += bytes(buffer)[:n]
        return bytes(data)

    def write_memory(self, address: int, location: int, data: bytes, address_bytes: int = 2) -> None:
        """Writes data behind a 1- or 2-byte internal address, in pieces of one
        packet (mind the page size of an EEPROM: write a page at a time)."""
        address = _address(address)
        address_bytes = v.integer("address_bytes", address_bytes, 0, 2)
        top = (1 << (8 * address_bytes)) - 1 if address_bytes else 0
        location = v.integer("location", location, 0, top)
        data = v.data_bytes("data", data)
        chunk = 49 - address_bytes
        for offset in range(0, len(data), chunk):
            piece = data[offset:offset + chunk]
            check(library().qbxI2C_InternalWrite(self._h, address, (location + offset) & top, address_bytes,
                                                 len(piece), byte_buffer(piece)), f"writing 0x{address:02x}")

    def write_read(self, address: int, data: bytes, count: int) -> bytes:
        """Writes data (at most 50 bytes), then reads count bytes (1 to 54) after a
        repeated start."""
        address = _address(address)
        data = v.data_bytes("data", data, COMBINED_WRITE_MAX)
        count = v.integer("count", count, 1, READ_MAX)
        buffer = byte_buffer(count)
        got = check(library().qbxI2C_BlockWriteBlockRead(self._h, address, len(data), byte_buffer(data), count,
                                                         buffer), f"transfer with 0x{address:02x}")
        return bytes(buffer)[:got]

    def scan(self) -> List[int]:
        """Addresses 0x08 to 0x77 that answer."""
        found = []
        for address in range(0x08, 0x78):
            rc = library().qbxI2C_RawRead(self._h, address, 1, byte_buffer(1))
            if rc >= 0:
                found.append(address)
            elif rc not in _NAK:
                check(rc, f"probing 0x{address:02x}")
        return found
