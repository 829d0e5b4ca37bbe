import array
import os
import re

import pytest

import quobrix
from quobrix import _native

ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "..")


def exported_names():
    names = set()
    with open(os.path.join(ROOT, "api", "exports.list")) as listing:
        for line in listing:
            line = line.split("#", 1)[0].strip()
            if line:
                names.add(re.split(r"\s*=", line)[0])
    return names


def test_every_export_is_declared_and_nothing_else():
    declared = set(_native.DECLARATIONS)
    listed = exported_names()
    assert declared - listed == set(), "declared but not exported"
    assert listed - declared == set(), "exported but not declared"


def test_declared_exports_resolve_or_fail_only_when_called():
    lib = quobrix.library()
    missing = sorted(name for name in _native.DECLARATIONS if not lib.exports(name))
    # The interface's core is there; whatever is missing fails on use alone.
    for name in ("qbxOpen", "qbxI2C_RegisterRead", "GetSerialNumberFromHandleW", "qbxADC_AcquireAsyncSetup"):
        assert name not in missing
    if missing:
        with pytest.raises(AttributeError, match="not exported"):
            getattr(lib, missing[0])
    print("not exported by this library yet:", ", ".join(missing) or "none")


def test_library_not_found_lists_the_paths_tried(monkeypatch):
    monkeypatch.setenv("QBX_LIBRARY", "/nonexistent/libquobrix.so.2")
    monkeypatch.setattr(_native, "_LIBRARY_NAMES", ["libquobrix-missing.so.9"])
    monkeypatch.setattr(_native.ctypes.util, "find_library", lambda name: None)
    with pytest.raises(quobrix.LibraryNotFoundError) as error:
        _native.load()
    assert "/nonexistent/libquobrix.so.2 (not there)" in str(error.value)
    assert "through the system loader" in str(error.value)


def test_list_adapters():
    adapters = quobrix.list_adapters()
    assert [a.serial for a in adapters] == ["PY000001", "PY000002", None]
    assert adapters[0].firmware == (2, 6, 3, 0)
    assert adapters[0].controller == "Quobrix" and adapters[0].mode == "running"
    assert adapters[2].mode == "loader"


def test_loader_functions_pass_and_return_structures_by_value():
    lib = quobrix.library()
    assert lib.BSL_NumOfUSBDevices(0x2047, 0x0200) == 1
    assert lib.BSL_setFamily(3) == 0 and lib.BSL_setCom(2) == 0
    assert lib.BSL_initialize_BSL(b"") == 0
    try:
        password = lib.BSL_getDefaultPass()
        assert password.count == 32 and password.address == 0xFFE0 and bytes(password.bytes[:32]) == b"\xff" * 32
        assert lib.BSL_RX_Password(password) == 0
        assert lib.BSL_TX_BSL_Version_String().startswith(b"Vendor")
        assert lib.BSL_CRC_Check(0xFFE0, 32) == 0
        frame = lib.BSL_get_RX_Buffer()
        assert frame.bytes[1] | frame.bytes[2] << 8 == 0x75F8
    finally:
        lib.BSL_close_BSL()


def test_open_closes_on_exit_and_needs_a_name_among_several():
    with quobrix.open("py000001") as q:
        handle = q.handle
        assert handle > 0 and q.firmware == (2, 6, 3, 0)
    assert q.handle == 0
    assert quobrix.library().qbxClose(handle) == -24  # ERR_INVALID_HANDLE: closed
    with pytest.raises(quobrix.DeviceNotFoundError, match="several adapters"):
        quobrix.open()
    with pytest.raises(quobrix.QuobrixError):
        quobrix.open("NOSUCH")


def test_i2c_read_write_split_and_nak():
    with quobrix.open("PY000001") as q:
        data = bytes(range(120))
        q.i2c.write(0x50, data, register=0x10)          # three writes of at most 50 bytes
        assert q.i2c.read(0x50, 120, register=0x10) == data  # three reads
        assert q.i2c.read(0x50, 16, register=0) == b"\xff" * 16
        assert q.i2c.write_read(0x50, b"\x10", 3) == bytes([0, 1, 2])
        assert q.i2c.scan() == [0x0B, 0x50, 0x51]
        with pytest.raises(quobrix.I2CNakError) as error:
            q.i2c.read(0x33, 1, register=0)
        assert error.value.code == -44 and error.value.errno == 121
        assert isinstance(error.value, OSError)
        with pytest.raises(ValueError):
            q.i2c.configure(speed_khz=123)
        q.i2c.configure(speed_khz=400)


def test_gpio_items_keep_the_other_pins():
    with quobrix.open("PY000001") as q:
        q.gpio[3] = 1
        q.gpio[5] = 1
        q.gpio[3] = 0
        assert q.gpio.read_all()[:6] == [0, 0, 0, 0, 1, 0]
        assert q.gpio[5] == 1
        with pytest.raises(IndexError):
            q.gpio[14]


def test_uart_loopback():
    with quobrix.open("PY000001") as q:
        q.uart.configure(115200)
        q.uart.write(b"hello, uart")
        assert q.uart.read(11, timeout=1) == b"hello, uart"
        with pytest.raises(ValueError):
            q.uart.configure(12345)


def test_adc_acquire_returns_the_waveform():
    with quobrix.open("PY000001") as q:
        samples = q.adc.acquire(500, interval_us=100)
        assert len(samples) == 500
        assert samples[0] == 2048
        assert max(samples) > 2900 and min(samples) < 1100
        try:
            import numpy
            assert isinstance(samples, numpy.ndarray)
        except ImportError:
            assert isinstance(samples, array.array) and samples.typecode == "H"


def test_smbus_methods_of_smbus2():
    with quobrix.SMBus("PY000002") as bus:
        bus.write_word_data(0x0B, 0x08, 0x1234)
        assert bus.read_word_data(0x0B, 0x08) == 0x1234
        bus.pec = True
        assert bus.read_word_data(0x0B, 0x08) == 0x1234
        bus.write_byte_data(0x0B, 0x40, 0x5A)
        assert bus.read_byte_data(0x0B, 0x40) == 0x5A
        bus.write_block_data(0x0B, 0x20, [1, 2, 3])
        assert bus.read_block_data(0x0B, 0x20) == [1, 2, 3]
        bus.pec = False
        bus.write_i2c_block_data(0x50, 0x00, [9, 8, 7])
        assert bus.read_i2c_block_data(0x50, 0x00, 3) == [9, 8, 7]
        write = quobrix.i2c_msg.write(0x50, [0x01])
        read = quobrix.i2c_msg.read(0x50, 2)
        bus.i2c_rdwr(write, read)
        assert list(read) == [8, 7]
        with pytest.raises(OSError):
            bus.read_byte_data(0x33, 0)
        with pytest.raises(ValueError):
            bus.i2c_rdwr(quobrix.i2c_msg.read(0x50, 60))
