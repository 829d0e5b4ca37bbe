"""An SMBus class with the method names of smbus2, over an adapter, so sensor
drivers written for Linux I2C buses run unchanged:

    from quobrix import SMBus
    with SMBus("QB000001") as bus:
        bus.write_word_data(0x0b, 0x08, 0x1234)
        print(bus.read_word_data(0x0b, 0x08))
"""
import enum
from typing import List, Optional, Sequence, Union

from . import _values as v
from ._native import byte_buffer, check, library
from .adapter import Adapter, present_serials
from .errors import DeviceNotFoundError
from .i2c import COMBINED_WRITE_MAX as _COMBINED_WRITE_MAX
from .i2c import RAW_WRITE_MAX as _RAW_WRITE_MAX
from .i2c import READ_MAX as _READ_MAX

I2C_SMBUS_BLOCK_MAX = 32  # the default length of read_i2c_block_data, as python-smbus has it


class I2cFunc(enum.IntFlag):
    """The functionality flags of a Linux I2C bus (SMBus.funcs tells which the adapter has)."""
    I2C = 0x00000001
    ADDR_10BIT = 0x00000002
    PROTOCOL_MANGLING = 0x00000004
    SMBUS_PEC = 0x00000008
    NOSTART = 0x00000010
    SLAVE = 0x00000020
    SMBUS_BLOCK_PROC_CALL = 0x00008000
    SMBUS_QUICK = 0x00010000
    SMBUS_READ_BYTE = 0x00020000
    SMBUS_WRITE_BYTE = 0x00040000
    SMBUS_READ_BYTE_DATA = 0x00080000
    SMBUS_WRITE_BYTE_DATA = 0x00100000
    SMBUS_READ_WORD_DATA = 0x00200000
    SMBUS_WRITE_WORD_DATA = 0x00400000
    SMBUS_PROC_CALL = 0x00800000
    SMBUS_READ_BLOCK_DATA = 0x01000000
    SMBUS_WRITE_BLOCK_DATA = 0x02000000
    SMBUS_READ_I2C_BLOCK = 0x04000000
    SMBUS_WRITE_I2C_BLOCK = 0x08000000
    SMBUS_HOST_NOTIFY = 0x10000000
    SMBUS_BYTE = SMBUS_READ_BYTE | SMBUS_WRITE_BYTE
    SMBUS_BYTE_DATA = SMBUS_READ_BYTE_DATA | SMBUS_WRITE_BYTE_DATA
    SMBUS_WORD_DATA = SMBUS_READ_WORD_DATA | SMBUS_WRITE_WORD_DATA
    SMBUS_BLOCK_DATA = SMBUS_READ_BLOCK_DATA | SMBUS_WRITE_BLOCK_DATA
    SMBUS_I2C_BLOCK = SMBUS_READ_I2C_BLOCK | SMBUS_WRITE_I2C_BLOCK


# What every method of SMBus carries out (i2c_rdwr: no message without a start).
FUNCS = (I2cFunc.I2C | I2cFunc.SMBUS_PEC | I2cFunc.SMBUS_QUICK | I2cFunc.SMBUS_BYTE
         | I2cFunc.SMBUS_BYTE_DATA | I2cFunc.SMBUS_WORD_DATA | I2cFunc.SMBUS_PROC_CALL | I2cFunc.SMBUS_BLOCK_DATA
         | I2cFunc.SMBUS_BLOCK_PROC_CALL | I2cFunc.SMBUS_I2C_BLOCK)


class i2c_msg:
    """One message of i2c_rdwr: i2c_msg.write(address, data) or i2c_msg.read(address, length)."""

    def __init__(self, addr: int, flags: int, length: int, buf: bytes):
        self.addr = v.integer("addr", addr, 0, 0x7F)
        self.flags, self.len, self.buf = flags, v.integer("length", length, 0, 0xFFFF), bytearray(buf)

    @staticmethod
    def read(address: int, length: int) -> "i2c_msg":
        """A read of length bytes (at most 54) from address."""
        return i2c_msg(address, 1, length, bytes(length))

    @staticmethod
    def write(address: int, buf: Union[bytes, str, Sequence[int]]) -> "i2c_msg":
        """A write of buf (bytes, a str, or ints 0 to 255) to address."""
        data = bytes(buf.encode() if isinstance(buf, str) else buf)
        return i2c_msg(address, 0, len(data), data)

    def __iter__(self):
        return iter(self.buf[:self.len])

    def __len__(self):
        return self.len

    def __bytes__(self):
        return bytes(self.buf[:self.len])

    def __repr__(self):
        return f"i2c_msg({self.addr:#04x}, {'read' if self.flags & 1 else 'write'}, {list(self)})"


class SMBus:
    """An SMBus over an adapter, with the methods of smbus2 and python-smbus.

    bus: an int picks the adapter at that place in the listing (0 first); with
    a single adapter present any number opens it, so a script written for
    /dev/i2c-1 runs as it is. A str is a serial number; an open Adapter is used
    as it is; None takes the only adapter present. pec: packet error checking
    on every call. force is accepted and has no effect (the adapter has no
    kernel driver to push aside)."""

    def __init__(self, bus: Union[int, str, Adapter, None] = None, force: bool = False, pec: bool = False):
        self.pec = pec
        self.force = force
        self.address = None
        self.funcs = FUNCS
        self._adapter = None
        self._own = False
        self.open(bus)

    def open(self, bus: Union[int, str, Adapter, None] = None) -> None:
        """Opens the bus (see the class); a bus open before is closed first."""
        self.close()
        if isinstance(bus, Adapter):
            self._adapter, self._own = bus, False
            return
        if isinstance(bus, int) and not isinstance(bus, bool):
            serials = present_serials()
            if len(serials) == 1:
                bus = serials[0]
            elif not 0 <= bus < len(serials):
                raise DeviceNotFoundError(-12, f"no adapter at place {bus} of the listing: {len(serials)} present "
                                          f"({', '.join(serials) or 'none'}); name one by its serial number",
                                          f"bus {bus}")
            else:
                bus = serials[bus]
        self._adapter, self._own = Adapter(bus), True

    def close(self) -> None:
        """Closes the bus (the adapter too, when the bus opened it)."""
        if self._adapter is not None and self._own:
            self._adapter.close()
        self._adapter = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _open_adapter(self) -> Adapter:
        if self._adapter is None:
            raise OSError("the bus is not open")
        return self._adapter

    @property
    def _h(self):
        return self._open_adapter()._live_handle()

    @property
    def _flags(self):
        return 2 if self.pec else 1

    def enable_pec(self, enable: bool = True) -> None:
        """Packet error checking on (or off) for the calls that follow."""
        self.pec = bool(enable)

    def _where(self, i2c_addr, verb):
        i2c_addr = v.integer("i2c_addr", i2c_addr, 0, 0x7F)
        return i2c_addr, f"{verb} 0x{i2c_addr:02x}"

    def write_quick(self, i2c_addr: int, force: Optional[bool] = None) -> None:
        """The address alone, as a write (a probe)."""
        i2c_addr, what = self._where(i2c_addr, "quick to")
        check(library().qbxI2C_RawWrite(self._h, i2c_addr, 0, byte_buffer(1)), what)

    def read_byte(self, i2c_addr: int, force: Optional[bool] = None) -> int:
        """Receive byte: one byte without a command code."""
        i2c_addr, what = self._where(i2c_addr, "reading")
        return check(library().qbxSMBUS_ReceiveByte(self._h, i2c_addr, self._flags), what)

    def write_byte(self, i2c_addr: int, value: int, force: Optional[bool] = None) -> None:
        """Send byte: value (0 to 255) alone."""
        i2c_addr, what = self._where(i2c_addr, "writing")
        check(library().qbxSMBUS_SendByte(self._h, i2c_addr, v.integer("value", value, 0, 255), self._flags), what)

    def read_byte_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> int:
        """The byte of register (0 to 255)."""
        i2c_addr, what = self._where(i2c_addr, "reading")
        return check(library().qbxSMBUS_ReadByte(self._h, i2c_addr, v.integer("register", register, 0, 255),
                                                 self._flags), what)

    def write_byte_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> None:
        """Writes value (0 to 255) to register."""
        i2c_addr, what = self._where(i2c_addr, "writing")
        check(library().qbxSMBUS_WriteByte(self._h, i2c_addr, v.integer("register", register, 0, 255),
                                           v.integer("value", value, 0, 255), self._flags), what)

    def read_word_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> int:
        """The word of register (low byte first on the bus)."""
        i2c_addr, what = self._where(i2c_addr, "reading")
        return check(library().qbxSMBUS_ReadWord(self._h, i2c_addr, v.integer("register", register, 0, 255),
                                                 self._flags), what)

    def write_word_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> None:
        """Writes the word value (0 to 65535) to register, low byte first."""
        i2c_addr, what = self._where(i2c_addr, "writing")
        check(library().qbxSMBUS_WriteWord(self._h, i2c_addr, v.integer("register", register, 0, 255),
                                           v.integer("value", value, 0, 0xFFFF), self._flags), what)

    def process_call(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> int:
        """Writes the word value to register and reads a word back after a repeated start."""
        i2c_addr, what = self._where(i2c_addr, "calling")
        register = v.integer("register", register, 0, 255)
        value = v.integer("value", value, 0, 0xFFFF)
        back = self._open_adapter().i2c.write_read(i2c_addr, bytes([register, value & 0xFF, value >> 8]), 2)
        if len(back) < 2:
            raise OSError(f"{what}: a reply of {len(back)} of 2 bytes")
        return back[0] | back[1] << 8

    def read_block_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> List[int]:
        """The block of register: the device's count byte, then that many bytes (at most 32)."""
        i2c_addr, what = self._where(i2c_addr, "reading")
        register = v.integer("register", register, 0, 255)
        lib = library()
        buffer = byte_buffer(64)
        length = I2C_SMBUS_BLOCK_MAX
        if self.pec:  # with PEC the library must be told the length: learn it first
            length = check(lib.qbxSMBUS_ReadBlock(self._h, i2c_addr, register, I2C_SMBUS_BLOCK_MAX, buffer, 1), what)
        n = check(lib.qbxSMBUS_ReadBlock(self._h, i2c_addr, register, length, buffer, self._flags), what)
        return list(bytes(buffer)[:n])

    def write_block_data(self, i2c_addr: int, register: int, data: Sequence[int], force: Optional[bool] = None) -> None:
        """Writes register, a count byte and data (at most 32 bytes)."""
        i2c_addr, what = self._where(i2c_addr, "writing")
        register = v.integer("register", register, 0, 255)
        data = v.data_bytes("data", data, I2C_SMBUS_BLOCK_MAX)
        block = bytes([len(data)]) + data
        check(library().qbxSMBUS_WriteBlock(self._h, i2c_addr, register, len(block), byte_buffer(block),
                                            self._flags), what)

    def block_process_call(self, i2c_addr: int, register: int, data: Sequence[int],
                           force: Optional[bool] = None) -> List[int]:
        """Writes a block to register and reads a block back."""
        i2c_addr, what = self._where(i2c_addr, "calling")
        register = v.integer("register", register, 0, 255)
        data = v.data_bytes("data", data, I2C_SMBUS_BLOCK_MAX)
        buffer = byte_buffer(64)
        n = check(library().qbxSMBUS_BlockWriteBlockRead(self._h, i2c_addr, register, len(data), byte_buffer(data),
                                                         I2C_SMBUS_BLOCK_MAX, buffer, self._flags), what)
        return list(bytes(buffer)[:n])

    def read_i2c_block_data(self, i2c_addr: int, register: int, length: int = I2C_SMBUS_BLOCK_MAX,
                            force: Optional[bool] = None) -> List[int]:
        """length bytes (0 to 32; 32 when not given) from register on, without a count byte."""
        i2c_addr, _ = self._where(i2c_addr, "reading")
        register = v.integer("register", register, 0, 255)
        length = v.integer("length", length, 0, I2C_SMBUS_BLOCK_MAX)
        return list(self._open_adapter().i2c.read(i2c_addr, length, register=register)) if length else []

    def write_i2c_block_data(self, i2c_addr: int, register: int, data: Sequence[int],
                             force: Optional[bool] = None) -> None:
        """Writes data (at most 32 bytes) from register on, without a count byte."""
        i2c_addr, _ = self._where(i2c_addr, "writing")
        register = v.integer("register", register, 0, 255)
        data = v.data_bytes("data", data, I2C_SMBUS_BLOCK_MAX)
        self._open_adapter().i2c.write(i2c_addr, data, register=register)

    def i2c_rdwr(self, *i2c_msgs: i2c_msg) -> None:
        """Runs the messages; a write followed by a read of the same device goes
        out with a repeated start between them."""
        msgs = list(i2c_msgs)
        for i, m in enumerate(msgs):
            combined = not m.flags & 1 and i + 1 < len(msgs) and msgs[i + 1].flags & 1 and msgs[i + 1].addr == m.addr
            limit = _READ_MAX if m.flags & 1 else _COMBINED_WRITE_MAX if combined else _RAW_WRITE_MAX
            if m.len > limit:
                raise ValueError(f"a message carries at most {limit} bytes through the adapter ({m.len} given)")
        lib = library()
        i = 0
        while i < len(msgs):
            m = msgs[i]
            if m.flags & 1:
                buffer = byte_buffer(m.len)
                n = check(lib.qbxI2C_RawRead(self._h, m.addr, m.len, buffer), f"reading 0x{m.addr:02x}") \
                    if m.len else 0
                m.buf[:] = bytes(buffer)[:n]
                m.len = n
            elif i + 1 < len(msgs) and msgs[i + 1].flags & 1 and msgs[i + 1].addr == m.addr:
                r = msgs[i + 1]
                data = self._open_adapter().i2c.write_read(m.addr, bytes(m), r.len)
                r.buf[:] = data
                r.len = len(data)
                i += 1
            else:
                check(lib.qbxI2C_RawWrite(self._h, m.addr, m.len, byte_buffer(bytes(m))), f"writing 0x{m.addr:02x}")
            i += 1
