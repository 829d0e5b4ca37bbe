"""Loading libquobrix and the declaration of every export.

Each export is declared here with its argument and result types. A symbol is
resolved the first time it is used, so a library that lacks an export still
loads, and only a call of that export fails.
"""
import ctypes
import ctypes.util
import os
import sys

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


# name: (result type, argument types). Names exported under their C++ names
# carry that symbol in SYMBOLS.
_I = c_int
DECLARATIONS = {
    # Status texts
    "qbxStatus_GetText": (c_char_p, [_I, c_char_p, _I]),
    "qbxStatus_GetTextW": (c_wchar_p, [_I, c_wchar_p, _I]),
    "qbxGetStatusText": (c_char_p, [_I, c_char_p, _I]),
    # Controllers
    "qbxFindControllers": (_I, []),
    "qbxFindControllersBSL": (_I, [_I]),
    "qbxGetSerialNumber": (_I, [_I, c_char_p]),
    "qbxGetSerialNumberW": (_I, [_I, c_wchar_p]),
    "qbxOpen": (_I, [c_char_p]),
    "qbxOpenW": (_I, [c_wchar_p]),
    "qbxClose": (_I, [_I]),
    "qbxStatus_IsQuobrixConnected": (_I, []),
    "qbxIsQuobrixConnected": (_I, []),
    "qbxStatus_GetControllerType": (_I, [_I]),
    "qbxSetReceiveTimeout": (_I, [_I]),
    "qbxSendRawData": (_I, [_I, c_char_p, _I]),
    "qbxGetErrorList": (_I, [_I, c_int_p, _I]),
    "qbxStatus_GetErrorCode": (_I, [_I]),
    "qbxGetSerialNumberFromHandle": (_I, [_I, c_char_p, _I]),
    "GetSerialNumberFromHandle": (_I, [_I, c_char_p, _I]),
    "GetSerialNumberFromHandleW": (_I, [_I, c_wchar_p, _I]),
    "qbxReadResponse": (_I, [_I, c_void_p, _I]),
    "qbxSetResponseMode": (_I, [c_uint]),
    "qbxCreateClassInstance": (_I, [ctypes.POINTER(c_void_p)]),
    "qbxDeleteClassInstance": (None, [c_void_p]),
    "qbxSuppressFirmwareCheck": (_I, [_I]),
    # Device detection
    "qbxEnableDeviceDetect": (_I, [c_uint, DETECT_CALLBACK]),
    "qbxEnableDeviceDetectMsg": (_I, [c_uint, HWND, _I]),
    "qbxSetDeviceDetectVidPid": (_I, [_I, _I]),
    # Diagnostics
    "qbxEnableAPIProfiling": (_I, [_I]),
    "qbxProfileTimestamp": (None, [c_char_p]),
    "qbxEnableDebugLogging": (_I, [_I]),
    "qbxSuppressDebugLogging": (_I, [_I]),
    "qbxGetDebugLogPath": (c_char_p, [c_char_p, _I]),
    "qbxLogComment": (_I, [c_char_p]),
    "qbxEnablePacketLogging": (_I, [_I]),
    # I2C
    "qbxI2C_Control": (_I, [_I, _I, _I, _I]),
    "qbxI2C_RegisterWrite": (_I, [_I, _I, _I, _I]),
    "qbxI2C_RegisterRead": (_I, [_I, _I, _I]),
    "qbxI2C_MultiRegisterWrite": (_I, [_I, _I, _I, _I, c_ubyte_p]),
    "qbxI2C_MultiRegisterRead": (_I, [_I, _I, _I, _I, c_ubyte_p]),
    "qbxI2C_InternalRead": (_I, [_I, _I, _I, _I, _I, c_ubyte_p]),
    "qbxI2C_InternalWrite": (_I, [_I, _I, _I, _I, _I, c_ubyte_p]),
    "qbxI2C_RawWrite": (_I, [_I, _I, _I, c_ubyte_p]),
    "qbxI2C_RawRead": (_I, [_I, _I, _I, c_ubyte_p]),
    "qbxI2C_BlockWriteBlockRead": (_I, [_I, _I, _I, c_ubyte_p, _I, c_ubyte_p]),
    # SMBus
    "qbxSMBUS_SendByte": (_I, [_I, _I, _I, _I]),
    "qbxSMBUS_WriteByte": (_I, [_I, _I, _I, _I, _I]),
    "qbxSMBUS_WriteWord": (_I, [_I, _I, _I, _I, _I]),
    "qbxSMBUS_WriteBlock": (_I, [_I, _I, _I, _I, c_ubyte_p, _I]),
    "qbxSMBUS_ReceiveByte": (_I, [_I, _I, _I]),
    "qbxSMBUS_ReadByte": (_I, [_I, _I, _I, _I]),
    "qbxSMBUS_ReadWord": (_I, [_I, _I, _I, _I]),
    "qbxSMBUS_ReadBlock": (_I, [_I, _I, _I, _I, c_ubyte_p, _I]),
    "qbxSMBUS_BlockWriteBlockRead": (_I, [_I, _I, _I, _I, c_ubyte_p, _I, c_ubyte_p, _I]),
    "qbxSMBUS_Control": (_I, [_I, _I]),
    "qbxSMBUS_GetEchoBuffer": (_I, [_I, _I, c_ubyte_p]),
    # SPI and UART
    "qbxSPI_Control": (_I, [_I] * 9),
    "qbxSPI_WriteAndRead": (_I, [_I, _I, c_ubyte_p]),
    "qbxUART_Control": (_I, [_I] * 6),
    "qbxUART_Write": (_I, [_I, _I, c_ubyte_p]),
    "qbxUART_Read": (_I, [_I, _I, c_ubyte_p]),
    "qbxUART_GetRxCount": (_I, [_I]),
    "qbxUART_DisableReceiver": (_I, [_I]),
    "qbxUART_SetMode": (_I, [_I, _I]),
    # GPIO
    "qbxGPIO_WriteControl": (_I, [_I] * 14),
    "qbxGPIO_WriteState": (_I, [_I] * 14),
    "qbxGPIO_ReadState": (_I, [_I, _I, c_ubyte_p]),
    "qbxGPIO_SetPort": (_I, [_I, _I, _I]),
    "qbxGPIO_WritePort": (_I, [_I, _I, _I]),
    "qbxGPIO_ReadPort": (_I, [_I, _I]),
    "qbxGPIO_SetCustomPort": (_I, [_I, _I, _I, _I]),
    "qbxGPIO_WriteCustomPort": (_I, [_I, _I, _I, _I]),
    "qbxGPIO_ReadCustomPort": (_I, [_I, _I, _I]),
    # Single-wire buses
    "qbxStrobix_Control": (_I, [_I, _I, _I]),
    "qbxStrobix_Write": (_I, [_I, c_ubyte_p, _I, c_ubyte_p, _I, _I, _I]),
    "qbxStrobix_Read": (_I, [_I, _I, _I, _I, c_ubyte_p]),
    "qbxStrobix_WriteAndRead": (_I, [_I, _I, c_ubyte_p, c_ubyte_p, _I, _I]),
    "qbxOneWire_SetMode": (_I, [_I, _I]),
    "qbxOneWire_PulseSetup": (_I, [_I] * 6),
    "qbxOneWire_PulseWrite": (_I, [_I, _I, _I]),
    "qbxOneWire_PulseWriteEx": (_I, [_I, _I, _I]),
    "qbxOneWire_SetOutput": (_I, [_I, _I]),
    # RFFE
    "qbxRFFE_RegisterZeroWrite": (_I, [_I, _I, _I]),
    "qbxRFFE_RegisterWrite": (_I, [_I, _I, _I, _I]),
    "qbxRFFE_ExtRegisterWrite": (_I, [_I, _I, _I, _I, c_ubyte_p]),
    "qbxRFFE_ExtRegisterWriteLong": (_I, [_I, _I, _I, _I, c_ubyte_p]),
    "qbxRFFE_RegisterRead": (_I, [_I, _I, _I]),
    "qbxRFFE_ExtRegisterRead": (_I, [_I, _I, _I, _I, c_ubyte_p]),
    "qbxRFFE_ExtRegisterReadLong": (_I, [_I, _I, _I, _I, c_ubyte_p]),
    # ADC, DAC and digital capture
    "qbxDACs_Write": (_I, [_I, _I, _I, _I]),
    "qbxDAC_SetValue": (_I, [_I, _I, _I]),
    "qbxDAC_SetVoltage": (_I, [_I, _I, _I]),
    "qbxADC_Control": (_I, [_I] * 6),
    "qbxADC_ConvertAndRead": (_I, [_I, _I, c_ubyte_p]),
    "qbxADC_Enable": (_I, [_I, _I, _I]),
    "qbxADC_Acquire": (_I, [_I, _I, _I]),
    "qbxADC_AcquireTriggered": (_I, [_I, _I, _I, _I]),
    "qbxADC_AcquireAsyncSetup": (_I, [_I, c_ubyte_p, _I, c_void_p]),
    "qbxADC_GetData": (_I, [_I, _I, _I, c_ushort_p]),
    "qbxADC_GetStatus": (_I, [_I, c_ubyte_p]),
    "qbxADC_SetReference": (_I, [_I, _I]),
    "qbxDigital_Capture": (_I, [_I, c_uint, _I]),
    "qbxDigital_GetData": (_I, [_I, _I, c_ushort_p]),
    "qbxDigital_GetStatus": (_I, [_I, c_ubyte_p]),
    # Power, LED, clock, PWM and counter
    "qbxPWM_Control": (_I, [_I] * 8),
    "qbxPower_WriteControl": (_I, [_I, _I, _I]),
    "qbxPower_Enable": (_I, [_I, _I, _I, _I]),
    "qbxPower_SetVoltageRef": (_I, [_I, _I]),
    "qbxPower_ReadStatus": (_I, [_I]),
    "qbxLED_WriteControl": (_I, [_I, _I]),
    "qbxLED_SetState": (_I, [_I, _I, _I]),
    "qbxClock_Control": (_I, [_I, _I, _I]),
    "qbxFEC_Control": (_I, [_I] * 5),
    "qbxFEC_Configure": (_I, [_I] * 4),
    "qbxFEC_PurgeBuffer": (_I, [_I]),
    "qbxFEC_CountAndRead": (_I, [_I]),
    "qbxFEC_GetResult": (_I, [_I]),
    # Board control, status and interrupts
    "qbxFirmwareVersion_Read": (_I, [_I, c_char_p, _I]),
    "qbxStatus_GetBoardRevision": (_I, [_I]),
    "qbxStatus_EVMDetect": (_I, [_I, _I, EVENT_CALLBACK]),
    "qbxPower_Notify": (_I, [_I, _I, EVENT_CALLBACK]),
    "qbxInterrupt_Control": (_I, [_I] * 5),
    "qbxInterrupt_SetHandler": (_I, [_I, _I, EVENT_CALLBACK, HWND, _I]),
    "qbxInterrupt_CheckReceived": (_I, [_I, _I, _I]),
    "qbxRestart": (_I, [_I]),
    "qbxInvokeBSL": (_I, [_I]),
    "qbxKORA16_WordWrite": (_I, [_I, _I, _I]),
    "qbxKORA16_ByteWrite": (_I, [_I, _I, _I]),
    "qbxKORA16_WordRead": (_I, [_I, _I]),
    "qbxKORA16_ByteRead": (_I, [_I, _I]),
    "qbxKORA16_MemoryRead": (_I, [_I, _I, _I, c_ubyte_p]),
    "qbxKORA16_MemoryWrite": (_I, [_I, _I, _I, c_ubyte_p]),
    # Firmware update
    "DoFirmwareUpdate": (_I, [c_uint, c_char_p, c_char_p]),
    "DoFirmwareUpdateDlg": (_I, [_I, c_uint, c_char_p, c_uint]),
    "SetFirmwareDebugMode": (_I, [_I, _I]),
    "SetDefaultFirmwareUpdateMode": (c_uint, [c_uint]),
    "qbxGetSDKPath": (c_char_p, [c_char_p]),
    "qbxSuppressSplash": (_I, [_I]),
    # Bootstrap loader
    "BSL_openZQ_TextForRead": (_I, [c_char_p]),
    "BSL_readZQ_TextFile": (ImageBlock, [_I]),
    "BSL_moreDataToRead_TextFile": (_I, []),
    "BSL_closeZQ_Text": (_I, []),
    "BSL_readZQ_Text": (ImageBlock, [c_char_p, _I]),
    "BSL_TX_TXT_File": (_I, [c_char_p, _I, _I]),
    "BSL_setFamily": (_I, [_I]),
    "BSL_setCom": (_I, [_I]),
    "BSL_initialize_BSL": (_I, [c_char_p]),
    "BSL_close_BSL": (_I, []),
    "BSL_SetVerbose": (_I, [_I]),
    "BSL_RX_Password": (_I, [ImageBlock]),
    "BSL_getDefaultPass": (ImageBlock, []),
    "BSL_massErase": (_I, []),
    "BSL_eraseSegment": (_I, [_I]),
    "BSL_eraseMainOrInfo": (_I, [_I]),
    "BSL_eraseCheck": (_I, [_I, _I]),
    "BSL_toggleInfo": (_I, []),
    "BSL_CRC_Check": (_I, [_I, _I]),
    "BSL_LoadPC": (_I, [_I]),
    "BSL_setMemOffset": (_I, [_I]),
    "BSL_changeBaudRate": (_I, [_I]),
    "BSL_TX_BSL_Version_String": (c_char_p, []),
    "BSL_TX_BufferSize": (_I, []),
    "BSL_get_RX_Buffer": (BslFrame, []),
    "BSL_RX_TXT": (_I, [c_char_p, _I]),
    "BSL_RX_TXT_File": (_I, [c_char_p, _I]),
    "BSL_NumOfUSBDevices": (_I, [_I, _I]),
    "BSL_RegisterUSBDeviceNotification": (_I, [HWND]),
    "BSL_UnRegisterUSBDeviceNotification": (_I, []),
    # Extensions
    "qbxPrompt_SetHandler": (None, [PROMPT_HANDLER, c_void_p]),
    "qbxDialog_SetHandler": (None, [DIALOG_HANDLER, c_void_p]),
    "qbxGetSerialNumberEx": (_I, [_I, c_char_p, _I]),
    "qbxQueue_Wait": (_I, [_I, _I, _I]),
}

# Extensions that older libraries lack; the package uses them when they are there.
NEWER = {"qbxQueue_Wait", "qbxGetSerialNumberEx"}

# Exported under their C++ names (the decorated symbol of the Itanium ABI).
SYMBOLS = {
    "GetSerialNumberFromHandleW": "_Z26GetSerialNumberFromHandleWiPwi",
    "qbxADC_AcquireAsyncSetup": "_Z24qbxADC_AcquireAsyncSetupiPhiPv",
}

# The C calling convention on 32-bit Windows; the others use the standard one.
_CDECL = {name for name in DECLARATIONS if name.startswith("BSL_")} | {"SetDefaultFirmwareUpdateMode"}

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
