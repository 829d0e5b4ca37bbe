#!/usr/bin/env python3
"""Builds the two text images the library carries (the RAM loader and the
adapter firmware) and the C++ text of them (resources/BuiltInImages.inc).

Run from the repository root: scripts/make_images.py
The output is deterministic; commit it with the script.

Firmware image layout (see resources/README.md):
  0x4400  version record: "QBXV", major, minor, build, revision,
          product ID (low, high), 6 bytes 0xFF
  0x4410  reset entry (the reset vector at 0xFFFE points here)
  ...     code, up to 0x4400 + 34146 bytes
  0xffd2 .. 0xfffe  interrupt vectors, the last run the reset vector
RAM loader layout:
  0x2500  "QBXL"; the loader starts at 0x2504 (3328 bytes in all)
"""
import os
import sys

VERSION = (2, 6, 3, 0)
PRODUCT_ID = 0x0301
RAM_LOADER_VERSION = "00.07.88.38"
CODE_START = 0x4400
CODE_BYTES = 34146
RESET_ENTRY = 0x4410
HANDLER = 0x4420
VECTOR_RUNS = [(0xffd2, 4), (0xffd8, 12), (0xffe6, 4), (0xffec, 4),
               (0xfff2, 2), (0xfff6, 2), (0xfffa, 2), (0xfffe, 2)]
RAM_START = 0x2500
RAM_BYTES = 3328
FIRST_PIECE = 51358


def filler(seed, n):
    """Deterministic code-like bytes (a small xorshift)."""
    x = seed
    out = bytearray()
    while len(out) < n:
        x ^= (x << 13) & 0xffffffff
        x ^= x >> 17
        x ^= (x << 5) & 0xffffffff
        out.append(x & 0xff)
    return bytes(out)


def lines(data, end, sep=" "):
    text = ""
    for at in range(0, len(data), 16):
        text += "".join("%02X%s" % (b, sep) for b in data[at:at + 16]) + end
    return text


def firmware_image():
    record = b"QBXV" + bytes(VERSION) + bytes([PRODUCT_ID & 0xff, PRODUCT_ID >> 8]) + b"\xff" * 6
    code = bytearray(record + filler(0x2A6309, CODE_BYTES - len(record)))
    text = "@%x\n" % CODE_START + lines(code, "\n")
    for address, n in VECTOR_RUNS:
        target = RESET_ENTRY if address == 0xfffe else HANDLER
        data = bytes([target & 0xff, target >> 8]) * (n // 2)
        text += "@%x\n" % address + lines(data, "\n")
    text += "q\n"
    return text


def ram_loader_image():
    data = b"QBXL" + filler(0x078838, RAM_BYTES - 4)
    return "@%X \r\n" % RAM_START + lines(data, "\r\n") + "q"


def literal(name, text):
    out = "static const char %s[] =\n" % name
    for line in text.splitlines(keepends=True):
        out += '    "' + line.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n") + '"\n'
    return out + ";\n"


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    res = os.path.join(root, "resources")
    fw = firmware_image()
    ram = ram_loader_image()
    with open(os.path.join(res, "Quobrix_%d_%d_%d_%d.txt" % VERSION), "w", newline="") as f:
        f.write(fw)
    with open(os.path.join(res, "RamLoader.txt"), "w", newline="") as f:
        f.write(ram)
    inc = "// Made by scripts/make_images.py: do not edit.\n"
    inc += "// RAM loader, version %s.\n" % RAM_LOADER_VERSION
    inc += literal("kRamLoaderText", ram)
    inc += "// Adapter firmware %d.%d.%d.%d, in two pieces joined at run time.\n" % VERSION
    inc += literal("kFirmwarePiece1", fw[:FIRST_PIECE])
    inc += literal("kFirmwarePiece2", fw[FIRST_PIECE:])
    with open(os.path.join(res, "BuiltInImages.inc"), "w") as f:
        f.write(inc)
    print("firmware %d characters (%d + %d), RAM loader %d characters" %
          (len(fw), FIRST_PIECE, len(fw) - FIRST_PIECE, len(ram)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
