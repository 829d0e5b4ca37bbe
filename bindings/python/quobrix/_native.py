"""Loading libquobrix and the declaration of every export.

Each export is declared with its argument and result types, as the public
header declares it (_declarations.py is generated from it). A symbol is
resolved the first time it is used, so a library that lacks an export still
loads, and only a call of that export fails.
"""
import ctypes
import ctypes.util
import os
import sys

from . import _declarations
from .errors import LibraryNotFoundError

c_int, c_uint, c_char_p, c_void_p = ctypes.c_int, ctypes.c_uint, ctypes.c_char_p, ctypes.c_void_p
c_wchar_p = ctypes.c_wchar_p
c_ubyte_p = ctypes.POINTER(ctypes.c_ubyte)
c_ushort_p = ctypes.POINTER(ctypes.c_ushort)
c_int_p = ctypes.POINTER(ctypes.c_int)

# Callback types of the public header.
EVENT_CALLBACK = (ctypes.WINFUNCTYPE if sys.platform == "win32" else ctypes.CFUNCTYPE)(None, c_int, c_int)
DETECT_CALLBACK = (ctypes.WINFUNCTYPE if sys.platform == "win32" else ctypes.CFUNCTYPE)(None, c_int, c_char_p)
PROMPT_HANDLER = (ctypes.WINFUNCTYPE if sys.platform == "win32" else ctypes.CFUNCTYPE)(
    c_int, c_void_p, c_char_p, c_char_p, c_int)
DIALOG_HANDLER = (ctypes.WINFUNCTYPE if sys.platform == "win32" else ctypes.CFUNCTYPE)(
    c_int, c_void_p, c_int, c_int, c_int, c_int, c_char_p)
HWND = c_void_p if sys.platform == "win32" else c_int


class ImageBlock(ctypes.Structure):
    """One piece of a memory image: count valid bytes for address."""
    _fields_ = [("bytes", ctypes.c_ubyte * 10240), ("count", c_int), ("address", c_int)]


class BslFrame(ctypes.Structure):
    """A loader frame: size valid bytes."""
    _fields_ = [("size", c_int), ("bytes", ctypes.c_ubyte * 256)]


_TYPES = {
    "None": None, "c_int": c_int, "c_uint": c_uint, "c_char_p": c_char_p, "c_wchar_p": c_wchar_p,
    "c_ubyte_p": c_ubyte_p, "c_ushort_p": c_ushort_p, "c_int_p": c_int_p, "c_void_p": c_void_p,
    "c_void_p_p": ctypes.POINTER(c_void_p), "HWND": HWND, "EVENT_CALLBACK": EVENT_CALLBACK,
    "DETECT_CALLBACK": DETECT_CALLBACK, "PROMPT_HANDLER": PROMPT_HANDLER, "DIALOG_HANDLER": DIALOG_HANDLER,
    "ImageBlock": ImageBlock, "BslFrame": BslFrame,
}

# name: (result type, argument types), from the public header (see
# gen_declarations.py). Names exported under their C++ names carry that
# symbol in SYMBOLS.
DECLARATIONS = {name: (_TYPES[result], [_TYPES[a] for a in arguments])
                for name, (result, arguments) in _declarations.DECLARATIONS.items()}
SYMBOLS = dict(_declarations.SYMBOLS)

# Extensions that older libraries lack; the package uses them when they are there.
NEWER = {"qbxQueue_Wait", "qbxGetSerialNumberEx"}

# The C calling convention on 32-bit Windows; the others use the standard one.
_CDECL = set(_declarations.CDECL)

_LIBRARY_NAMES = {"win32": ["quobrix.dll"], "darwin": ["libquobrix.2.dylib", "libquobrix.dylib"]}.get(
    sys.platform, ["libquobrix.so.2", "libquobrix.so"])


def candidate_paths():
    """Where the library is looked for, in order (the loader's search last)."""
    paths = []
    explicit = os.environ.get("QBX_LIBRARY")
    if explicit:
        paths.append(explicit)
    here = os.path.dirname(os.path.abspath(__file__))
    folder = here
    # Next to the package, and up the tree it is installed in
    # (<prefix>/lib/python3/dist-packages/quobrix -> <prefix>/lib).
    for _ in range(5):
        for name in _LIBRARY_NAMES:
            paths.append(os.path.join(folder, name))
        folder = os.path.dirname(folder)
    return paths


def load():
    tried = []
    for path in candidate_paths():
        if os.path.exists(path):
            try:
                return _open(path)
            except OSError as error:
                tried.append(f"{path} ({error})")
        else:
            tried.append(f"{path} (not there)")
    found = ctypes.util.find_library("quobrix")
    for name in ([found] if found else []) + _LIBRARY_NAMES:
        try:
            return _open(name)
        except OSError as error:
            tried.append(f"{name} through the system loader ({error})")
    raise LibraryNotFoundError(
        "libquobrix was not found. Set QBX_LIBRARY to its path, or install it. Tried:\n  " + "\n  ".join(tried))


def _open(path):
    cdll = ctypes.CDLL(path)
    stdcall = ctypes.WinDLL(path) if sys.platform == "win32" else cdll
    return Library(path, cdll, stdcall)


class Library:
    """The loaded library; attributes are its exports, resolved on first use."""

    def __init__(self, path, cdll, stdcall):
        self.path = path
        self._cdll = cdll
        self._stdcall = stdcall

    def exports(self, name):
        """Whether the library exports name."""
        try:
            self._resolve(name)
            return True
        except AttributeError:
            return False

    def _resolve(self, name):
        if name not in DECLARATIONS:
            raise AttributeError(f"{name} is not an export of libquobrix")
        dll = self._cdll if name in _CDECL else self._stdcall
        try:
            function = getattr(dll, SYMBOLS.get(name, name))
        except AttributeError:
            raise AttributeError(f"{name} is not exported by {self.path} (an older library?)") from None
        restype, argtypes = DECLARATIONS[name]
        function.restype = restype
        function.argtypes = argtypes
        return function

    def __getattr__(self, name):
        function = self._resolve(name)
        setattr(self, name, function)
        return function


_loaded = None


def library():
    """The loaded libquobrix (loaded on first use); its attributes are the exports."""
    global _loaded
    if _loaded is None:
        _loaded = load()
    return _loaded


def status_text(code):
    buffer = ctypes.create_string_buffer(128)
    library().qbxStatus_GetText(code, buffer, len(buffer))
    return buffer.value.decode("ascii", "replace")


def check(status, what=""):
    """Returns a status that is not negative; raises the matching error otherwise."""
    if status < 0:
        from .errors import error_class
        raise error_class(status)(status, status_text(status), what)
    return status


def byte_buffer(data_or_size):
    """A ctypes byte array: of the given bytes, or of that many zeros."""
    if isinstance(data_or_size, int):
        return (ctypes.c_ubyte * max(data_or_size, 1))()
    data = bytes(data_or_size)
    return (ctypes.c_ubyte * max(len(data), 1)).from_buffer_copy(data or b"\0")
