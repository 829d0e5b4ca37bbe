"""I2C, GPIO, SPI and UART, end to end through the virtual adapter."""
import time

import pytest

import quobrix


def test_i2c_read_write_split_and_nak(adapter):
    data = bytes(range(120))
    adapter.i2c.write(0x50, data, register=0xC0)           # three writes, the last past register 0xFF
    assert adapter.i2c.read(0x50, 120, register=0xC0) == data  # three reads, wrapping the same way
    assert adapter.i2c.read_register(0x50, 0x00) == 0x40
    assert adapter.i2c.write_read(0x50, b"\xc0", 3) == bytes([0, 1, 2])
    assert adapter.i2c.scan() == [0x0B, 0x50, 0x51]
    with pytest.raises(quobrix.I2CNakError) as error:
        adapter.i2c.read(0x33, 1, register=0)
    assert error.value.code == -44 and error.value.errno == 121 and isinstance(error.value, OSError)
    adapter.i2c.configure(speed_khz=400)


def test_i2c_memory_with_a_two_byte_address_splits_across_packets(adapter):
    data = bytes((i * 7) & 0xFF for i in range(300))
    adapter.i2c.write_memory(0x51, 0x1234, data)
    assert adapter.i2c.read_memory(0x51, 0x1234, 300) == data
    assert adapter.i2c.read_memory(0x51, 0x1233, 2) == b"\x00" + data[:1]


# Arguments the library would cut to their low bits, refused before they get there.
BAD_ARGUMENTS = [
    (lambda q: q.spi.transfer(b"\x01", speed_khz=0), ValueError, r"speed_khz: 0\.122072 to 8000"),
    (lambda q: q.spi.transfer(b"\x01", mode=99), ValueError, "mode: 0 to 3"),
    (lambda q: q.i2c.read(0x50, 4, register=-1), ValueError, "register: 0 to 255"),
    (lambda q: q.i2c.write(0x50, b"\x00", register=256), ValueError, "register: 0 to 255"),
    (lambda q: q.i2c.read(0x50, 55), ValueError, "count: 0 to 54"),
    (lambda q: q.i2c.read(0x400, 1, register=0), ValueError, "address: 0 to 1023"),
    (lambda q: q.i2c.write_register(0x50, 0, 256), ValueError, "value: 0 to 255"),
    (lambda q: q.adc.acquire(10, interval_us=10 ** 12), ValueError, "interval_us: 1 to 16777215"),
    (lambda q: q.adc.acquire(0), ValueError, "samples: 1 to 65535"),
    (lambda q: q.adc.acquire(10, rate=float("nan")), ValueError, "rate"),
    (lambda q: q.uart.read(-1), ValueError, "size"),
    (lambda q: q.uart.write("text"), TypeError, "encode it first"),
    (lambda q: q.gpio.set_modes({1: "sideways"}), ValueError, "mode: one of in, out"),
    (lambda q: q.i2c.read(0x50, 1.5, register=0), TypeError, "an integer"),
]


@pytest.mark.parametrize("call, error, message", BAD_ARGUMENTS)
def test_out_of_range_arguments_name_the_range(adapter, call, error, message):
    with pytest.raises(error, match=message):
        call(adapter)


def test_gpio_items_keep_the_other_pins(adapter):
    adapter.gpio[3] = 1
    adapter.gpio[5] = 1
    adapter.gpio[3] = 0
    assert adapter.gpio.read_all()[:6] == [0, 0, 0, 0, 1, 0]
    assert adapter.gpio[5] == 1
    with pytest.raises(IndexError, match="pin: 1 to 13"):
        adapter.gpio[14]


def test_spi_loopback_splits_long_transfers(adapter):
    data = bytes(range(200))
    assert adapter.spi.transfer(data, mode=3, speed_khz=0.2) == data


def test_uart_reads_as_a_serial_port(adapter):
    uart = adapter.uart
    uart.configure(230400)
    assert uart.baudrate == 230400
    uart.reset_input_buffer()
    # The timeouts of reads that end on their data are wide: a loaded machine
    # may take long to loop the bytes back.
    uart.timeout = 10
    assert uart.write(b"first line\nsecond line\ntail") == 27
    assert uart.readline() == b"first line\n"
    assert uart.read_until(b"line") == b"second line"
    assert uart.read(1) == b"\n"
    # The timeout ends a short read: it waits that long and returns what is
    # in (how much of the rest that is, is timing), and nothing is lost.
    start = time.monotonic()
    short = uart.read(10, timeout=0.5)
    assert time.monotonic() - start >= 0.5 and b"tail".startswith(short)
    assert short + uart.read(4 - len(short)) == b"tail"
    uart.timeout = 0
    assert uart.read(5) == b"" and uart.in_waiting == 0
    uart.write(b"abcdef")
    assert uart.read(6, timeout=10) == b"abcdef"
    uart.timeout = 10
    uart.write(b"xyz\n")
    assert uart.readline(2) == b"xy"          # size bounds a line
    # What the bound left is still there (how much of it is in yet, is timing).
    assert uart.readline() == b"z\n" and uart.in_waiting == 0
    uart.timeout = None                           # waits until the bytes are in
    uart.write(b"12345")
    assert uart.read(5) == b"12345"
    uart.write(b"one\ntwo\n")
    lines = iter(uart)
    assert next(lines) == b"one\n" and next(lines) == b"two\n"  # the lines as they come
    uart.timeout = 0.2
    assert list(lines) == []  # until the timeout passes without one
    with pytest.raises(ValueError, match="baud: one of 300"):
        uart.configure(12345)


def test_uart_receiver_off_receives_nothing(adapter):
    adapter.uart.configure(115200)
    adapter.uart.disable_receiver()
    adapter.uart.write(b"lost")
    assert adapter.uart.read(4, timeout=0.2) == b""
