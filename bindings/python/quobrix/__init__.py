"""Python access to the Quobrix USB adapter through libquobrix.

    import quobrix
    print(quobrix.list_adapters())
    with quobrix.open("QB000001") as q:
        print(q.i2c.read(0x50, 16, register=0))
        q.gpio[3] = 1
        q.uart.configure(115200)
        samples = q.adc.acquire(1000, rate=1000)

Without hardware, set QBX_VIRTUAL (for example QBX_VIRTUAL=QB000001) before
the first call.
"""
from ._native import library
from .adapter import Adapter, AdapterInfo, list_adapters, open
from .errors import (DeviceNotFoundError, FirmwareError, I2CNakError, LibraryNotFoundError, PecError,
                     QuobrixError, QuobrixPermissionError, QuobrixTimeoutError)
from .smbus import SMBus, i2c_msg

__version__ = "2.6.3.0"

__all__ = [
    "Adapter", "AdapterInfo", "list_adapters", "open", "SMBus", "i2c_msg", "library",
    "QuobrixError", "I2CNakError", "QuobrixTimeoutError", "QuobrixPermissionError", "PecError",
    "DeviceNotFoundError", "FirmwareError", "LibraryNotFoundError",
]
