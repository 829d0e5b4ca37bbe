"""The SMBus class: the methods of smbus2, on the virtual adapter's SMBus
device (0x0B) and EEPROM (0x50)."""
import pytest

import quobrix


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
        bus.enable_pec(False)
        bus.write_i2c_block_data(0x50, 0x00, [9, 8, 7])
        assert bus.read_i2c_block_data(0x50, 0x00, 3) == [9, 8, 7]
        assert len(bus.read_i2c_block_data(0x50, 0x00)) == 32  # python-smbus's default length
        bus.write_byte(0x50, 0x01)                            # sets the EEPROM's pointer
        assert bus.read_byte(0x50) == 8
        write = quobrix.i2c_msg.write(0x50, [0x01])
        read = quobrix.i2c_msg.read(0x50, 2)
        bus.i2c_rdwr(write, read)
        assert list(read) == [8, 7]
        bus.write_quick(0x50)
        assert bus.funcs & quobrix.I2cFunc.SMBUS_PEC and not bus.funcs & quobrix.I2cFunc.NOSTART
        with pytest.raises(OSError):
            bus.write_quick(0x33)
        with pytest.raises(quobrix.I2CNakError):
            bus.read_byte_data(0x33, 0)
        with pytest.raises(ValueError, match="a message carries at most 54 bytes"):
            bus.i2c_rdwr(quobrix.i2c_msg.read(0x50, 60))
        with pytest.raises(ValueError, match="register: 0 to 255"):
            bus.read_byte_data(0x0B, -1)
        with pytest.raises(ValueError, match="i2c_addr: 0 to 127"):
            bus.read_byte_data(0x80, 0)
        with pytest.raises(ValueError, match="data: at most 32 bytes"):
            bus.write_block_data(0x0B, 0x20, bytes(33))
    with pytest.raises(OSError, match="not open"):
        bus.read_byte(0x50)


def test_a_bus_number_is_a_place_in_the_listing():
    with quobrix.SMBus(1) as bus:
        assert bus._adapter.serial == "PY000002"
    with pytest.raises(quobrix.DeviceNotFoundError, match="no adapter at place 7 of the listing: 2 present"):
        quobrix.SMBus(7)


def test_a_script_for_a_linux_bus_runs_with_one_adapter(run_python):
    # A sensor script written for /dev/i2c-1, with only its import changed.
    out = run_python("""
        from quobrix import SMBus

        bus = SMBus(1)
        bus.write_i2c_block_data(0x50, 0x10, [0xde, 0xad])
        print(bus.read_i2c_block_data(0x50, 0x10, 2), bus.read_byte_data(0x50, 0x11))
        bus.close()
        """, "ONLY0001:latency_us=0")
    assert out.strip() == "[222, 173] 173"
