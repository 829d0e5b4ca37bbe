"""An SMBus class with the method names of smbus2, over an adapter, so sensor
drivers written for Linux I2C buses run unchanged:

    from quobrix import SMBus
    with SMBus("QB000001") as bus:
        bus.write_word_data(0x0b, 0x08, 0x1234)
        print(bus.read_word_data(0x0b, 0x08))
"""
from ._native import byte_buffer, check, library
from .adapter import Adapter, _COMBINED_WRITE_MAX, _RAW_WRITE_MAX, _READ_MAX, _serials


class i2c_msg:
    """One message of i2c_rdwr: i2c_msg.write(address, data) or i2c_msg.read(address, length)."""

    def __init__(self, addr, flags, length, buf):
        self.addr, self.flags, self.len, self.buf = addr, flags, length, bytearray(buf)

    @staticmethod
    def read(address, length):
        return i2c_msg(address, 1, length, bytes(length))

    @staticmethod
    def write(address, buf):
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
    """bus: a serial number, the index of an adapter in the listing, an open
    Adapter, or None for the only adapter present; opened at once. pec:
    packet error checking on every call."""

    def __init__(self, bus=None, force=False, pec=False):
        self.pec = pec
        self._adapter = None
        self._own = False
        self.open(bus)

    def open(self, bus=None):
        if isinstance(bus, Adapter):
            self._adapter, self._own = bus, False
            return
        if isinstance(bus, int):
            serials = _serials()
            if not 0 <= bus < len(serials):
                raise OSError(f"no adapter {bus}: {len(serials)} present")
            bus = serials[bus]
        self._adapter, self._own = Adapter(bus), True

    def close(self):
        if self._adapter is not None and self._own:
            self._adapter.close()
        self._adapter = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def _h(self):
        if self._adapter is None:
            raise OSError("the bus is not open")
        return self._adapter.handle

    @property
    def _flags(self):
        return 2 if self.pec else 1

    def enable_pec(self, enable=True):
        self.pec = bool(enable)

    def write_quick(self, i2c_addr, force=None):
        check(library().qbxI2C_RawWrite(self._h, i2c_addr, 0, byte_buffer(1)), f"quick to 0x{i2c_addr:02x}")

    def read_byte(self, i2c_addr, force=None):
        return check(library().qbxSMBUS_ReceiveByte(self._h, i2c_addr, self._flags), f"reading 0x{i2c_addr:02x}")

    def write_byte(self, i2c_addr, value, force=None):
        check(library().qbxSMBUS_SendByte(self._h, i2c_addr, value, self._flags), f"writing 0x{i2c_addr:02x}")

    def read_byte_data(self, i2c_addr, register, force=None):
        return check(library().qbxSMBUS_ReadByte(self._h, i2c_addr, register, self._flags),
                     f"reading 0x{i2c_addr:02x}")

    def write_byte_data(self, i2c_addr, register, value, force=None):
        check(library().qbxSMBUS_WriteByte(self._h, i2c_addr, register, value, self._flags),
              f"writing 0x{i2c_addr:02x}")

    def read_word_data(self, i2c_addr, register, force=None):
        return check(library().qbxSMBUS_ReadWord(self._h, i2c_addr, register, self._flags),
                     f"reading 0x{i2c_addr:02x}")

    def write_word_data(self, i2c_addr, register, value, force=None):
        check(library().qbxSMBUS_WriteWord(self._h, i2c_addr, register, value, self._flags),
              f"writing 0x{i2c_addr:02x}")

    def process_call(self, i2c_addr, register, value, force=None):
        out = bytes([register, value & 0xFF, (value >> 8) & 0xFF])
        back = self._adapter.i2c.write_read(i2c_addr, out, 2)
        if len(back) < 2:
            raise OSError(f"short reply from 0x{i2c_addr:02x}")
        return back[0] | back[1] << 8

    def read_block_data(self, i2c_addr, register, force=None):
        lib = library()
        buffer = byte_buffer(64)
        length = 32
        if self.pec:  # with PEC the library must be told the length: learn it first
            length = check(lib.qbxSMBUS_ReadBlock(self._h, i2c_addr, register, 32, buffer, 1))
        n = check(lib.qbxSMBUS_ReadBlock(self._h, i2c_addr, register, length, buffer, self._flags),
                  f"reading 0x{i2c_addr:02x}")
        return list(bytes(buffer)[:n])

    def write_block_data(self, i2c_addr, register, data, force=None):
        data = bytes(data)
        if len(data) > 32:
            raise ValueError("an SMBus block holds at most 32 bytes")
        block = bytes([len(data)]) + data
        check(library().qbxSMBUS_WriteBlock(self._h, i2c_addr, register, len(block), byte_buffer(block),
                                            self._flags), f"writing 0x{i2c_addr:02x}")

    def block_process_call(self, i2c_addr, register, data, force=None):
        data = bytes(data)
        buffer = byte_buffer(64)
        n = check(library().qbxSMBUS_BlockWriteBlockRead(self._h, i2c_addr, register, len(data), byte_buffer(data),
                                                         32, buffer, self._flags), f"calling 0x{i2c_addr:02x}")
        return list(bytes(buffer)[:n])

    def read_i2c_block_data(self, i2c_addr, register, length, force=None):
        if not 0 <= length <= 32:
            raise ValueError("length: 0 to 32")
        return list(self._adapter.i2c.read(i2c_addr, length, register=register)) if length else []

    def write_i2c_block_data(self, i2c_addr, register, data, force=None):
        data = bytes(data)
        if len(data) > 32:
            raise ValueError("an I2C block holds at most 32 bytes")
        self._adapter.i2c.write(i2c_addr, data, register=register)

    def i2c_rdwr(self, *i2c_msgs):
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
                data = self._adapter.i2c.write_read(m.addr, bytes(m), r.len)
                r.buf[:] = data
                r.len = len(data)
                i += 1
            else:
                check(lib.qbxI2C_RawWrite(self._h, m.addr, m.len, byte_buffer(bytes(m))), f"writing 0x{m.addr:02x}")
            i += 1
