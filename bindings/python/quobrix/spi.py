"""The SPI master of an adapter."""
from . import _values as v
from ._family import Family
from ._native import byte_buffer, check, library

SOURCE_KHZ = 8000  # the clock the divider divides
PIECE = 53         # bytes a transfer carries at a time


class Spi(Family):
    """The SPI master. A transfer longer than 53 bytes goes in pieces, and chip
    select may rise between them."""

    def transfer(self, data: bytes, mode: int = 0, speed_khz: float = 1000, lsb_first: bool = False,
                 cs_active_high: bool = False) -> bytes:
        """Shifts data out and returns the bytes shifted in. mode 0 to 3 (clock
        polarity * 2 + phase); speed_khz 0.123 to 8000 (8000 kHz divided by a whole
        number: the nearest speed not above it is used)."""
        mode = v.integer("mode", mode, 0, 3)
        speed_khz = v.number("speed_khz", speed_khz, SOURCE_KHZ / 0xFFFF, SOURCE_KHZ)
        data = v.data_bytes("data", data)
        divider = min(0xFFFF, max(1, -int(-SOURCE_KHZ // speed_khz)))
        if SOURCE_KHZ / divider > speed_khz * (1 + 1e-9):
            divider += 1
        lib = library()
        check(lib.qbxSPI_Control(self._h, mode & 1, mode >> 1, 1 if lsb_first else 0, 0, 0, 1 if cs_active_high else 0,
                                 divider >> 8, divider & 0xFF), "SPI set-up")
        out = bytearray()
        for offset in range(0, len(data), PIECE):
            piece = data[offset:offset + PIECE]
            buffer = byte_buffer(piece)
            got = check(lib.qbxSPI_WriteAndRead(self._h, len(piece), buffer), "SPI transfer")
            out += bytes(buffer)[:got]
        return bytes(out)
