#!/usr/bin/env python3
"""Lists the adapters, opens the first one and reads from it, through ctypes.

    QBX_VIRTUAL=QB000001 python3 examples/list_and_open.py [path/to/libquobrix.so]
"""
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libquobrix.so.2")
lib.qbxStatus_GetText.restype = ctypes.c_char_p
lib.qbxStatus_GetText.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
lib.qbxOpen.argtypes = [ctypes.c_char_p]


def text(code):
    return lib.qbxStatus_GetText(code, None, 0).decode()


count = lib.qbxFindControllers()
print(f"{count} adapter(s) found")
serial = ctypes.create_string_buffer(40)
for i in range(count):
    if lib.qbxGetSerialNumber(i, serial) == 0:
        print(f"  {i}: {serial.value.decode()}")
if count <= 0:
    sys.exit(1)

lib.qbxSuppressFirmwareCheck(1)
handle = lib.qbxOpen(None)
if handle <= 0:
    print(f"qbxOpen failed: {handle} ({text(handle)})")
    sys.exit(1)
print(f"opened handle 0x{handle:04X}, controller type {lib.qbxStatus_GetControllerType(handle)}")

# The virtual adapter's EEPROM at 0x50: write a register, read it back.
rc = lib.qbxI2C_RegisterWrite(handle, 0x50, 0x10, 0xAB)
value = lib.qbxI2C_RegisterRead(handle, 0x50, 0x10)
print(f"I2C write: {rc} ({text(rc)}), read back: 0x{value:02X}" if value >= 0 else f"I2C read failed: {text(value)}")

rc = lib.qbxClose(handle)
print(f"closed: {rc}")
sys.exit(0 if rc == 0 and value == 0xAB else 1)
