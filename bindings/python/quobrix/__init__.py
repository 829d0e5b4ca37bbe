"""Python access to the Quobrix USB adapter through libquobrix.

    import quobrix
    print(quobrix.list_adapters())
    with quobrix.open("QB000001") as q:
        print(q.i2c.read(0x50, 16, register=0))
        q.gpio[3] = 1
        q.uart.configure(115200)
        q.uart.timeout = 1
        print(q.uart.readline())
        times, volts = q.adc.measure(1000, rate=10000)

The adapter's channels are attributes of the object quobrix.open returns:
i2c, gpio, spi, uart, adc, dac, capture, power, pwm, counter, rffe, strobix,
onewire, board and interrupts (see help() of each). SMBus has the methods of
smbus2; DeviceEvents reports adapters plugged in and out; firmware_status,
update_firmware and recover_firmware deal with the firmware.

Without hardware, set QBX_VIRTUAL (for example QBX_VIRTUAL=QB000001) before
the first call.
"""
from ._native import library
from .adapter import REQUIRED_FIRMWARE, Adapter, AdapterInfo, list_adapters, open
from .analog import Samples
from .capture import DigitalCapture
from .detection import DeviceEvent, DeviceEvents
from .errors import (DeviceNotFoundError, FirmwareError, I2CNakError, LibraryNotFoundError, PecError,
                     QuobrixError, QuobrixPermissionError, QuobrixTimeoutError)
from .firmware import FirmwareStatus, firmware_status, recover_firmware, update_firmware
from .power import PowerStatus
from .smbus import I2cFunc, SMBus, i2c_msg

__version__ = "2.6.3.0"

__all__ = [
    "Adapter", "AdapterInfo", "list_adapters", "open", "SMBus", "i2c_msg", "I2cFunc", "library", "REQUIRED_FIRMWARE",
    "Samples", "DigitalCapture", "PowerStatus", "DeviceEvent", "DeviceEvents",
    "FirmwareStatus", "firmware_status", "update_firmware", "recover_firmware",
    "QuobrixError", "I2CNakError", "QuobrixTimeoutError", "QuobrixPermissionError", "PecError",
    "DeviceNotFoundError", "FirmwareError", "LibraryNotFoundError",
]
