"""Loading the library and the declaration of its exports."""
import ctypes
import os
import re
import select
import struct
import time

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
    assert declared - listed <= _native.NEWER, "declared but not exported"
    assert listed - declared == set(), "exported but not declared"


def test_declared_exports_resolve_or_fail_only_when_called():
    lib = quobrix.library()
    missing = sorted(name for name in _native.DECLARATIONS if not lib.exports(name))
    assert set(missing) <= _native.NEWER
    for name in ("qbxOpen", "qbxI2C_RegisterRead", "GetSerialNumberFromHandleW", "qbxADC_AcquireAsyncSetup"):
        assert name not in missing
    if missing:
        with pytest.raises(AttributeError, match="not exported"):
            getattr(lib, missing[0])


def test_library_not_found_lists_the_paths_tried(monkeypatch):
    monkeypatch.setenv("QBX_LIBRARY", "/nonexistent/libquobrix.so.2")
    monkeypatch.setattr(_native, "_LIBRARY_NAMES", ["libquobrix-missing.so.9"])
    monkeypatch.setattr(_native.ctypes.util, "find_library", lambda name: None)
    with pytest.raises(quobrix.LibraryNotFoundError) as error:
        _native.load()
    assert "/nonexistent/libquobrix.so.2 (not there)" in str(error.value)
    assert "through the system loader" in str(error.value)


RAM_LOADER = os.path.join(ROOT, "resources", "RamLoader.txt")


def _start_ram_loader(lib, password):
    """The loader in ROM takes only the password, fast writes and load PC:
    download the RAM loader, start it and wait (on the loader's device
    records, at most 6 s) until it is back on the bus."""
    records, writer = os.pipe()
    try:
        assert lib.BSL_RegisterUSBDeviceNotification(writer) == 0
        with open(RAM_LOADER, "rb") as f:
            text = ctypes.create_string_buffer(f.read())
        assert lib.BSL_RX_TXT(text, 1) == 0
        assert lib.BSL_LoadPC(0x2504) == 0
        assert lib.BSL_close_BSL() == 0
        deadline = time.monotonic() + 6
        while True:
            ready, _, _ = select.select([records], [], [], max(0.0, deadline - time.monotonic()))
            assert ready, "the RAM loader did not come back"
            message, event, ids = struct.unpack("=Iii", os.read(records, 12))
            if (message, event, ids) == (0x0219, 0x8000, 0x20470200):
                break
    finally:
        lib.BSL_UnRegisterUSBDeviceNotification()
        os.close(records)
        os.close(writer)
    assert lib.BSL_initialize_BSL(b"") == 0
    assert lib.BSL_RX_Password(password) == 0


def test_loader_functions_pass_and_return_structures_by_value():
    lib = quobrix.library()
    assert lib.BSL_NumOfUSBDevices(0x2047, 0x0200) == 1
    assert lib.BSL_setFamily(3) == 0 and lib.BSL_setCom(2) == 0
    assert lib.BSL_initialize_BSL(b"") == 0
    try:
        password = lib.BSL_getDefaultPass()
        assert password.count == 32 and password.address == 0xFFE0 and bytes(password.bytes[:32]) == b"\xff" * 32
        assert lib.BSL_RX_Password(password) == 0
        assert lib.BSL_TX_BufferSize() == -2  # refused by the loader in ROM
        _start_ram_loader(lib, password)
        assert lib.BSL_TX_BSL_Version_String().startswith(b"Vendor")
        assert lib.BSL_CRC_Check(0xFFE0, 32) == 0
        frame = lib.BSL_get_RX_Buffer()
        assert frame.bytes[1] | frame.bytes[2] << 8 == 0x75F8
    finally:
        lib.BSL_close_BSL()


def test_help_shows_the_documentation_of_every_family():
    import pydoc
    text = pydoc.render_doc(quobrix.Adapter, renderer=pydoc.plaintext)
    for family in ("i2c", "uart", "adc", "capture", "rffe", "interrupts"):
        assert family in text
    undocumented = []
    for module in (quobrix.adapter, quobrix.i2c, quobrix.gpio, quobrix.spi, quobrix.uart, quobrix.analog,
                   quobrix.capture, quobrix.power, quobrix.wire, quobrix.board, quobrix.firmware,
                   quobrix.detection, quobrix.smbus):
        for name, value in vars(module).items():
            if name.startswith("_") or getattr(value, "__module__", None) != module.__name__:
                continue
            members = vars(value).items() if isinstance(value, type) else [(name, value)]
            for member, item in members:
                function = item.fget if isinstance(item, property) else getattr(item, "__func__", item)
                if not member.startswith("_") and callable(function) and not function.__doc__:
                    undocumented.append(f"{module.__name__}.{name}.{member}")
    assert undocumented == []


def test_the_declarations_are_those_of_the_header():
    import subprocess
    import sys
    generator = os.path.join(os.path.dirname(__file__), "..", "gen_declarations.py")
    done = subprocess.run([sys.executable, generator, "--check"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def test_the_generator_reads_every_kind_of_declaration():
    import importlib.util
    found = importlib.util.spec_from_file_location("gen", os.path.join(os.path.dirname(__file__), "..",
                                                                       "gen_declarations.py"))
    gen = importlib.util.module_from_spec(found)
    found.loader.exec_module(gen)
    header = """
        /* QBX_API int QBX_CALL qbxInAComment(int handle); */
        QBX_API char *QBX_CALL qbxText(int code, char *buffer,
                                       int bufsize);  /* continued */
        QBX_API ImageBlock QBX_CDECL BSL_block(void);
        QBX_API int QBX_CALL qbxHandler(int handle, qbxEventCallback callback, QBX_HWND hwnd);
        } /* extern "C" */
        QBX_API int QBX_CALL qbxNamed(int handle, const unsigned char *data, wchar_t *text, void *context);
    """
    assert gen.declarations(header) == [
        ("qbxText", "char *", ["int", "char *", "int"], "QBX_CALL", None),
        ("BSL_block", "ImageBlock", [], "QBX_CDECL", None),
        ("qbxHandler", "int", ["int", "qbxEventCallback", "QBX_HWND"], "QBX_CALL", None),
        ("qbxNamed", "int", ["int", "const unsigned char *", "wchar_t *", "void *"], "QBX_CALL",
         "_Z8qbxNamediPKhPwPv"),
    ]
    with pytest.raises(SystemExit, match="'long' has no ctypes counterpart"):
        gen.declarations("QBX_API int QBX_CALL qbxLong(long value);")
