/**
 * @file
 * @brief libquobrix: host SDK of the Quobrix USB adapter.
 *
 * One flat C interface. Every function returns a status: 0 or a positive value
 * (a count or a value read) on success, one of the negative ERR_ codes below on
 * failure. Nothing is thrown across this interface.
 *
 * Controller handles are positive values (0x3010 to 0x3015) handed out by
 * qbxOpen and released by qbxClose.
 *
 * Threads: any thread may call any function; calls on different adapters
 * run in parallel, and so do calls on one adapter, as follows:
 * - A call that sends a command waits only for an earlier command of the
 *   same code on that adapter: commands of different codes from different
 *   threads are in flight together, each reply matched by its code. Two
 *   commands of one code never are, unless the adapter echoes sequence
 *   numbers (found at qbxOpen), when replies are matched by sequence and any
 *   commands may overlap. Commands go out in the order their callers came.
 * - Nothing of the adapter is held while a call waits: for its reply (at
 *   most four receive timeouts), in qbxUART_Read's wait for bytes (50 ms),
 *   or in qbxQueue_Wait.
 * - The stream queues' calls (qbxADC_GetData, qbxADC_GetStatus,
 *   qbxDigital_GetData, qbxDigital_GetStatus, qbxUART_Read,
 *   qbxUART_GetRxCount, qbxQueue_Wait) send nothing and never wait for
 *   another call's exchange. The queues are the library's, shared by all
 *   adapters.
 * - A call made of several commands (the SMBus functions, for one) is not
 *   atomic: another thread's command may come between two of its commands.
 * Callbacks run on the adapter's own callback thread and may call back into
 * the library.
 */
#ifndef QUOBRIX_QUOBRIX_H
#define QUOBRIX_QUOBRIX_H

#include <stddef.h>
#include <wchar.h>

#if defined(_WIN32)
/** The DLL's export table comes from its module definition file alone (a
 * dllexport would add the compiler's own names of the C++ functions), so the
 * library is built with QBX_API empty. Clients of the DLL import; clients of
 * the static library define QBX_STATIC. */
#  if defined(QBX_BUILDING) || defined(QBX_STATIC)
#    define QBX_API
#  else
#    define QBX_API __declspec(dllimport)
#  endif
#  if defined(_M_IX86) || defined(__i386__)
#    define QBX_CALL __stdcall
#    define QBX_CDECL __cdecl
#  else
#    define QBX_CALL
#    define QBX_CDECL
#  endif
#else
/** Marks a function the library exports. */
#  define QBX_API __attribute__((visibility("default")))
/** The calling convention of the exports: standard call on 32-bit Windows. */
#  define QBX_CALL
/** The C calling convention, of the loader's exports on 32-bit Windows. */
#  define QBX_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------ */
/** @defgroup status_codes Status codes
 * The negative statuses the functions return; qbxStatus_GetText gives their
 * text.
 * @{ */

/** The library's status codes. */
enum {
    ERR_OK = 0,                       /**< No error. */
    ERR_RECEIVER_OVERFLOW = -1,       /**< Receiver overflowed. */
    ERR_RECEIVE_BUFFER_EMPTY = -2,    /**< Receive buffer is empty. */
    ERR_TRANSMIT_BUFFER_FULL = -3,    /**< Transmit buffer is full. */
    ERR_TRANSMIT_STALLED = -4,        /**< Transmit is stalled. */
    ERR_TRANSMIT_FAILED = -5,         /**< Transmit failed. */
    ERR_OPEN_FAILED = -6,             /**< Failed to open communications port. */
    ERR_PORT_NOT_OPEN = -7,           /**< Communications port is not open. */
    ERR_PORT_IS_OPEN = -8,            /**< Communications port is open. */
    ERR_RECEIVE_TIMEOUT = -9,         /**< Receive timeout. */
    ERR_PORT_READ_ERROR = -10,        /**< Communications port read error. */
    ERR_PORT_WRITE_ERROR = -11,       /**< Communications port write error. */
    ERR_DEVICE_NOT_FOUND = -12,       /**< Communications device not found. */
    ERR_CRC_FAILED = -13,             /**< Communications CRC failed. */
    ERR_INVALID_PORT = -20,           /**< Invalid port. */
    ERR_ADDRESS_OUT_OF_RANGE = -21,   /**< Address is out of accepted range. */
    ERR_INVALID_FUNCTION_CODE = -22,  /**< Invalid function code. */
    ERR_BAD_PACKET_SIZE = -23,        /**< Invalid packet size. */
    ERR_INVALID_HANDLE = -24,         /**< Invalid handle. */
    ERR_OPERATION_FAILED = -25,       /**< Operation failed. */
    ERR_PARAM_OUT_OF_RANGE = -26,     /**< Parameter is out of range. */
    ERR_PACKET_OUT_OF_SEQUENCE = -27, /**< Packet is out of sequence. */
    ERR_INVALID_PACKET_HEADER = -28,  /**< Invalid packet header. */
    ERR_UNIMPLEMENTED_FUNCTION = -29, /**< Function not implemented. */
    ERR_TOO_MUCH_DATA = -30,          /**< Too much data. */
    ERR_INVALID_DEVICE = -31,         /**< Invalid device. */
    ERR_UNSUPPORTED_FIRMWARE = -32,   /**< Unsupported firmware version. */
    ERR_BUFFER_TOO_SMALL = -33,       /**< Buffer is too small. */
    ERR_NO_DATA = -34,                /**< No data available. */
    ERR_RESOURCE_CONFLICT = -35,      /**< Resource conflict. */
    ERR_NO_EVM = -36,                 /**< EVM is required for external power. */
    ERR_COMMAND_BUSY = -37,           /**< Command is busy. */
    ERR_ADJ_POWER_FAIL = -38,         /**< Adjustable power supply failure. */
    ERR_NOT_ENABLED = -39,            /**< Not enabled. */
    ERR_I2C_INIT_ERROR = -40,         /**< I2C initialization failed. */
    ERR_I2C_READ_ERROR = -41,         /**< I2C read error. */
    ERR_I2C_WRITE_ERROR = -42,        /**< I2C write error. */
    ERR_I2C_BUSY = -43,               /**< I2C busy (transfer is pending). */
    ERR_I2C_ADR_NAK = -44,            /**< Address not acknowledged (NAK). */
    ERR_I2C_DATA_NAK = -45,           /**< Data not acknowledged (NAK). */
    ERR_I2C_READ_TIMEOUT = -46,       /**< Read timeout. */
    ERR_I2C_READ_DATA_TIMEOUT = -47,  /**< Read data timeout. */
    ERR_I2C_READ_COMP_TIMEOUT = -48,  /**< Timeout waiting for read complete. */
    ERR_I2C_WRITE_TIMEOUT = -49,      /**< Write timeout. */
    ERR_I2C_WRITE_DATA_TIMEOUT = -50, /**< Write data timeout. */
    ERR_I2C_WRITE_COMP_TIMEOUT = -51, /**< Timeout waiting for write complete. */
    ERR_I2C_NOT_MASTER = -52,         /**< I2C not in Master mode. */
    ERR_I2C_ARBITRATION_LOST = -53,   /**< I2C arbitration lost. */
    ERR_I2C_NO_PULLUP_POWER = -54,    /**< I2C pullups require 3.3V power. */
    ERR_SPI_INIT_ERROR = -60,         /**< SPI initialization failed. */
    ERR_SPI_WRITE_READ_ERROR = -61,   /**< SPI write/read error. */
    ERR_DATA_WRITE_ERROR = -70,       /**< Data write error. */
    ERR_DATA_READ_ERROR = -71,        /**< Data read error. */
    ERR_TIMEOUT = -72,                /**< Operation timeout. */
    ERR_DATA_CRC_FAILED = -73         /**< Data CRC failed. */
};
/** @} */

/* ---- Callback and window types ----------------------------------------- */
/** @defgroup callback_and_window_types Callback and window types
 * @{ */

/** Event callback: called on the adapter's callback thread with the event
 * channel (0-3 interrupt inputs, 4 EVM, 5 power event, 6 ADC, 7 capture) and
 * the channel's value. */
typedef void(QBX_CALL *qbxEventCallback)(int channel, int value);

/** A "window" for posted notifications. On Linux and macOS it is a file
 * descriptor (a pipe, socket or eventfd the client polls): each notification
 * writes one 12-byte record { uint32 message; int32 wParam; int32 lParam; }
 * in host byte order, without blocking. */
#if defined(_WIN32)
typedef void *QBX_HWND;
#else
typedef int QBX_HWND;
#endif
/** @} */

/* ---- Status texts ------------------------------------------------------ */
/** @defgroup status_texts Status texts
 * @{ */

/** Text of a status code, copied into buffer (at most bufsize - 1 characters
 * and a terminator). A null buffer selects the library's own 80-character
 * buffer, valid until the next such call. Returns the buffer filled. */
QBX_API char *QBX_CALL qbxStatus_GetText(int code, char *buffer, int bufsize);
/** qbxStatus_GetText with wide characters (bufsize counts wchar_t). */
QBX_API wchar_t *QBX_CALL qbxStatus_GetTextW(int code, wchar_t *buffer, int bufsize);
/** The same as qbxStatus_GetText. */
QBX_API char *QBX_CALL qbxGetStatusText(int code, char *buffer, int bufsize);
/** @} */

/* ---- Controllers ------------------------------------------------------- */
/** @defgroup controllers Controllers
 * @{ */

/** Client-side holder of one controller handle (see qbxCreateClassInstance). */
#ifdef __cplusplus
class CQBXClass;
#else
typedef struct CQBXClass CQBXClass;
#endif

/** Lists the adapters present and not open; returns their number (0 to 6). */
QBX_API int QBX_CALL qbxFindControllers(void);
/** mode 2: number of adapters waiting in their loader. Other modes list normal
 * adapters and, when there are none but loader adapters, offer to load the
 * firmware (mode 0 single-device loader, mode 1 update dialog). */
QBX_API int QBX_CALL qbxFindControllersBSL(int mode);
/** Serial number of the index-th adapter of the last listing (40 characters
 * of room). An index above the count is taken as a handle. A null
 * szSerialNumber gives ERR_PARAM_OUT_OF_RANGE. */
QBX_API int QBX_CALL qbxGetSerialNumber(int index, char *szSerialNumber);
/** qbxGetSerialNumber with wide characters. */
QBX_API int QBX_CALL qbxGetSerialNumberW(int index, wchar_t *szSerialNumber);
/** Opens the adapter with this serial number (any letter case; at most 40
 * characters count); null or empty opens the first one listed. Returns a
 * handle, 0 when the user declined a required firmware change, or a negative
 * status. Opening an adapter that is already open returns its handle, also to
 * threads opening it at once; an open of an adapter that another thread is
 * closing waits for the close. */
QBX_API int QBX_CALL qbxOpen(const char *szSerialNumber);
/** qbxOpen with a wide-character serial number. */
QBX_API int QBX_CALL qbxOpenW(const wchar_t *szSerialNumber);
/** Closes a handle of qbxOpen: the adapter may be opened again, here or by
 * another program. */
QBX_API int QBX_CALL qbxClose(int handle);
/** 1 when adapters are present (a fresh listing), else 0. */
QBX_API int QBX_CALL qbxStatus_IsQuobrixConnected(void);
/** The same as qbxStatus_IsQuobrixConnected. */
QBX_API int QBX_CALL qbxIsQuobrixConnected(void);
/** Type of the controller opened last: 0 none, 1 Quobrix, 2 Vantorb, 4 older
 * firmware than required. The argument is not used. */
QBX_API int QBX_CALL qbxStatus_GetControllerType(int handle);
/** Receive timeout (2 to 500 ms) of the adapter used last by this thread;
 * returns the previous wait limit. A call waits at most four receive timeouts
 * for its reply. A report the device refuses for longer than the receive
 * timeout is not sent (ERR_TRANSMIT_FAILED). Against a hung adapter on
 * hidraw, whose kernel holds a report it cannot deliver for up to 5 s (its
 * USB transfer timeout), a call fails with ERR_TRANSMIT_FAILED after one
 * receive timeout, as does every later call while the kernel still holds
 * that report (the report may still reach the adapter); qbxClose returns at
 * once, and the adapter can be opened again once the kernel has let the
 * report go. */
QBX_API int QBX_CALL qbxSetReceiveTimeout(int milliseconds);
/** Sends Data[0] as the command code with Data[0..nBytes-1] as its payload,
 * and waits for the reply. nBytes is cut to its low 8 bits; a cut count of 0
 * sends Data[0] as a command with an empty payload (Data must still hold that
 * byte). A null Data gives ERR_PARAM_OUT_OF_RANGE and sends nothing. */
QBX_API int QBX_CALL qbxSendRawData(int handle, const char *Data, int nBytes);
/** Stores up to list_size (1 to 16) codes of the adapter's error list;
 * returns their number. */
QBX_API int QBX_CALL qbxGetErrorList(int handle, int *error_list, int list_size);
/** The first code of the adapter's error list, 0 when it is empty. */
QBX_API int QBX_CALL qbxStatus_GetErrorCode(int handle);
/** Serial number of an open handle; length must be at least 40
 * (ERR_BUFFER_TOO_SMALL). A null szSerialNumber gives ERR_PARAM_OUT_OF_RANGE. */
QBX_API int QBX_CALL qbxGetSerialNumberFromHandle(int handle, char *szSerialNumber, int length);
/** The same as qbxGetSerialNumberFromHandle. */
QBX_API int QBX_CALL GetSerialNumberFromHandle(int handle, char *szSerialNumber, int length);
/** Not implemented: returns ERR_UNIMPLEMENTED_FUNCTION. */
QBX_API int QBX_CALL qbxReadResponse(int handle, void *pBuffer, int dwBufferSize);
/** 0: query; 1: normal; 2: reads return 0 and leave their reply unread;
 * 4: normal with the error-list check after internal-address writes.
 * Returns the previous mode. */
QBX_API int QBX_CALL qbxSetResponseMode(unsigned int mode);
/** Up to 4 holders; returns 1 and stores the new one, or 0 when all 4 exist.
 * A null instance gives ERR_PARAM_OUT_OF_RANGE. */
QBX_API int QBX_CALL qbxCreateClassInstance(CQBXClass **instance);
/** Destroys a holder made by qbxCreateClassInstance, closing its handle. */
QBX_API void QBX_CALL qbxDeleteClassInstance(CQBXClass *instance);
/** flag not 0: qbxOpen does not offer a firmware update. Returns the previous. */
QBX_API int QBX_CALL qbxSuppressFirmwareCheck(int flag);
/** @} */
/* ---- end Controllers --------------------------------------------------- */

/* ---- Firmware update --------------------------------------------------- */
/** @defgroup firmware_update Firmware update
 *
 * The library requires firmware 2.6.3.0 on the adapter; qbxOpen offers to
 * load it. An update sends the adapter into its bootstrap loader, writes and
 * verifies the new image (the reset vector last) and restarts the adapter.
 * The loader dialogs show on a terminal, through the client's handler (see
 * qbxDialog_SetHandler), or run unattended: then the single-device loader
 * waits at most 15 s for the loader and updates when the user's answer (the
 * prompt handler, or QBX_ASSUME=yes) allowed it, and the multi-device loader
 * updates only with QBX_ASSUME=yes (entry 0, the recommended file). Only one
 * update runs in a process at a time.
 *
 * The waits of the update sequence (2000 ms each) come from QBX_BSL_WAIT_MS
 * (milliseconds), else the setting [Settings] BslWaitMs, else 2000; a value
 * above 60000 is taken as 60000. The three waits for the RAM loader end
 * when it is back only after 2000 ms (or sooner when the value is below
 * 2000).
 * @{ */

/** Asks the user whether to load firmware dwVersion (packed major << 24 |
 * minor << 16 | build << 8 | revision) and on Yes runs the single-device
 * loader for the adapter szSerialNumber (empty: one already in its loader)
 * with the file szPath (empty: the built-in firmware; a file is only used
 * from the multi-device dialog). Returns 1 when the user said Yes, whatever
 * the update's outcome, 0 on No (nothing is touched) or when another update
 * is running (the user is told so; nothing is touched). The update is
 * complete only when the adapter came back running the new firmware. */
QBX_API int QBX_CALL DoFirmwareUpdate(unsigned int dwVersion, const char *szPath, const char *szSerialNumber);
/** Closes nHandle, shows the multi-device loader dialog (the adapters
 * connected, the firmware files of the SDK folder's "Firmware" folder) and
 * returns ERR_OPERATION_FAILED in every case. The other arguments are only
 * traced. */
QBX_API int QBX_CALL DoFirmwareUpdateDlg(int nHandle, unsigned int dwVersion, const char *szPath,
                                         unsigned int dwMinVersion);
/** Stores mode and returns the previous one. A mode of 0 to 0xFFFF is also
 * sent to the adapter nHandle (no answer is awaited; an invalid handle gives
 * ERR_INVALID_HANDLE, the mode stored all the same); another mode is only
 * stored. */
QBX_API int QBX_CALL SetFirmwareDebugMode(int nHandle, int mode);
/** Not 0: qbxOpen offers updates through the multi-device loader dialog
 * instead of the single-device loader. Returns mode. */
QBX_API unsigned int QBX_CDECL SetDefaultFirmwareUpdateMode(unsigned int mode);
/** Copies the SDK folder (QBX_SDK_PATH, else the installed data folder; the
 * firmware files are in its "Firmware" folder) into szPath, which has room
 * for 260 characters. Returns szPath. */
QBX_API char *QBX_CALL qbxGetSDKPath(char *szPath);
/** @} */
/* ---- end Firmware update ----------------------------------------------- */

/* ---- Diagnostics ------------------------------------------------------- */
/** @defgroup diagnostics Diagnostics
 *
 * Every exported call writes its trace to the debug log,
 * "<documents>/Quobrix/Logs/<client> API Debug.log" ("_2" and so on before
 * ".log" for a second running process of the same client). The settings file
 * "<config>/ZQ Quobrix/<client>.ini", section [API Debug], holds the log's
 * switches at start-up: DebugLogging, UseSystemDebugLog, Profiling and
 * PacketLogging (0 or 1). The switches below last until the library is
 * unloaded and are not written to that file.
 * @{ */

/** enable not 0: every later exported call writes its elapsed time to the
 * debug log ("  Elapsed time: ... ms."). Returns the previous setting: the
 * value last passed here as it was given, else 0 or 1 from the settings file. */
QBX_API int QBX_CALL qbxEnableAPIProfiling(int enable);
/** While profiling is on: writes "MSG: <message> (ET=... ms.)" with the time
 * since the previous mark and starts a new interval. The message is text,
 * not a format. */
QBX_API void QBX_CALL qbxProfileTimestamp(const char *message);
/** Bit 0 set: switch the debug log on; 0: switch it off. Other values change
 * nothing. Returns the previous setting (1 on, 0 off). */
QBX_API int QBX_CALL qbxEnableDebugLogging(int enable);
/** flag not 0: no line is written to the debug log until it is called again
 * with 0. Returns the previous flag. */
QBX_API int QBX_CALL qbxSuppressDebugLogging(int flag);
/** Copies the folder of the debug log into buffer (at most size - 1
 * characters and a terminator); empty until the first traced call has
 * opened the log. Returns buffer. */
QBX_API char *QBX_CALL qbxGetDebugLogPath(char *buffer, int size);
/** Writes text (as it stands, not a format) between two lines of '#' to the
 * debug log, and as comment lines to the packet log. Returns the number of
 * bytes of the last packet-log line written, 0 when packet logging is off. */
QBX_API int QBX_CALL qbxLogComment(const char *text);
/** enable not 0: every packet sent and received is written to
 * "<documents>/Quobrix/Logs/PacketLog.log" (moved to PacketLog.log.bak at the
 * first entry of a process when it is above 50000 bytes). Returns the previous
 * switch: -1 before the first packet of the process was looked at, then 0 or
 * 1. */
QBX_API int QBX_CALL qbxEnablePacketLogging(int enable);
/** @} */
/* ---- end Diagnostics --------------------------------------------------- */

/* ---- I2C --------------------------------------------------------------- */
/** @defgroup i2c I2C
 *
 * I2C addresses are the low 16 bits of the argument, sent as they are (not
 * shifted, no read/write bit); whether they are 7- or 10-bit is set by
 * qbxI2C_Control. Register addresses and byte counts are their low byte,
 * except the 16-bit nBytes of the internal-address transfers. A NAK of the
 * address gives ERR_I2C_ADR_NAK, of a data byte ERR_I2C_DATA_NAK. In response
 * mode 2 (qbxSetResponseMode) the reads but qbxI2C_BlockWriteBlockRead return
 * 0 without reading the reply and leave their buffer untouched, unless the
 * adapter answers with an error. A read never stores more than the count
 * asked for, whatever the reply holds.
 * @{ */

/** Bus set-up: Speed, AddressLength and PullUps codes (low byte of each) go to
 * the adapter unchecked. Speed: 0 100 kHz, 1 400 kHz, 2 1000 kHz, 3 10 kHz.
 * AddressLength 0 or 7: 7-bit addresses, 1 or 10: 10-bit. PullUps 0: the
 * adapter's pull-up resistors off, 1: on. */
QBX_API int QBX_CALL qbxI2C_Control(int handle, int Speed, int AddressLength, int PullUps);
/** Writes Value to one register. Returns 0. */
QBX_API int QBX_CALL qbxI2C_RegisterWrite(int handle, int I2C_Address, int RegisterAddress, int Value);
/** Reads one register; returns its value (0 to 255). A reply without a data
 * byte returns the adapter's first error-list code, or
 * ERR_RECEIVE_BUFFER_EMPTY when the list is empty. */
QBX_API int QBX_CALL qbxI2C_RegisterRead(int handle, int I2C_Address, int RegisterAddress);
/** Writes nBytes (at most 50) bytes of Data from StartingRegisterAddress on.
 * Returns 0; ERR_TOO_MUCH_DATA above 50 bytes (nothing sent),
 * ERR_PARAM_OUT_OF_RANGE for a null Data with bytes to write. */
QBX_API int QBX_CALL qbxI2C_MultiRegisterWrite(int handle, int I2C_Address, int StartingRegisterAddress, int nBytes,
                                               const unsigned char *Data);
/** Reads nBytes bytes from StartingRegisterAddress on into Data; returns the
 * number stored. A null Data or nBytes 0 still sends the request and returns
 * 0. Above 60 bytes ERR_PARAM_OUT_OF_RANGE (after the request went out);
 * a reply holds at most 54. */
QBX_API int QBX_CALL qbxI2C_MultiRegisterRead(int handle, int I2C_Address, int StartingRegisterAddress, int nBytes,
                                              unsigned char *Data);
/** Reads nBytes (16 bits) bytes from a device with an internal (sub-)address:
 * the low nIntBytes (0 to 3) bytes of the 16-bit InternalAddress go out
 * first, most significant first (3 sends a leading zero byte). Returns the
 * number stored in Data; a null Data or nBytes 0 still sends the request
 * and returns 0. nIntBytes above 3 gives ERR_PARAM_OUT_OF_RANGE with nothing
 * sent; nBytes above 63 ERR_PARAM_OUT_OF_RANGE after the request went out. */
QBX_API int QBX_CALL qbxI2C_InternalRead(int handle, int I2C_Slave_Address, int InternalAddress, int nIntBytes,
                                         int nBytes, unsigned char *Data);
/** Writes nBytes (at most 49 - nIntBytes) bytes of Data behind the internal
 * address, laid out as for qbxI2C_InternalRead. Returns nBytes. With the
 * error-list check on (qbxSetResponseMode(4)) a non-zero first code of the
 * adapter's error list is returned instead. ERR_TOO_MUCH_DATA beyond the
 * limit, ERR_PARAM_OUT_OF_RANGE for nIntBytes above 3 or a null Data with
 * bytes to write (nothing sent). */
QBX_API int QBX_CALL qbxI2C_InternalWrite(int handle, int I2C_Slave_Address, int InternalAddress, int nIntBytes,
                                          int nBytes, const unsigned char *Data);
/** Writes nBytes (at most 51) bytes of Data as they are. Returns 0;
 * ERR_TOO_MUCH_DATA above 51 (nothing sent), ERR_PARAM_OUT_OF_RANGE for a
 * null Data with bytes to write. */
QBX_API int QBX_CALL qbxI2C_RawWrite(int handle, int I2C_Address, int nBytes, const unsigned char *Data);
/** Reads nBytes bytes into Data; returns the number stored. A null Data or
 * nBytes 0 still sends the request and returns 0. */
QBX_API int QBX_CALL qbxI2C_RawRead(int handle, int I2C_Address, int nBytes, unsigned char *Data);
/** Writes nWriteBytes (at most 50) bytes of WriteData, then, after a repeated
 * start, reads nReadBytes bytes into ReadData; returns the number stored.
 * Reads its reply in every response mode. nReadBytes 0 returns
 * ERR_RECEIVE_BUFFER_EMPTY once the adapter answered; a null ReadData
 * stores nothing and returns 0 (or the adapter's error). */
QBX_API int QBX_CALL qbxI2C_BlockWriteBlockRead(int handle, int I2C_Address, int nWriteBytes,
                                                const unsigned char *WriteData, int nReadBytes,
                                                unsigned char *ReadData);
/** @} */
/* ---- end I2C ----------------------------------------------------------- */

/* ---- SMBus ------------------------------------------------------------- */
/** @defgroup smbus SMBus
 *
 * SMBus transactions carried out by the I2C functions above. I2C_Address is
 * the 7-bit address (low byte, not shifted); CommandCode, Data bytes and
 * counts are their low byte. Flags: bit 1 (value 2) asks for a packet error
 * code (PEC, the SMBus CRC-8 over every byte of the transaction, address
 * bytes included), appended to writes and checked on reads
 * (ERR_DATA_CRC_FAILED on a mismatch); Flags 0 uses the default set by
 * qbxSMBUS_Control (at load: 1, no PEC). The statuses of the I2C functions
 * (ERR_I2C_ADR_NAK, ERR_TOO_MUCH_DATA, ...) are returned unchanged. A read
 * that gets fewer bytes than its transaction needs gives
 * ERR_DATA_READ_ERROR.
 * @{ */

/** Sends CommandCode alone. Returns 0. */
QBX_API int QBX_CALL qbxSMBUS_SendByte(int handle, int I2C_Address, int CommandCode, int Flags);
/** Writes one byte to CommandCode. Returns 0. */
QBX_API int QBX_CALL qbxSMBUS_WriteByte(int handle, int I2C_Address, int CommandCode, int Data, int Flags);
/** Writes the 16-bit Data to CommandCode, low byte first. Returns 0. */
QBX_API int QBX_CALL qbxSMBUS_WriteWord(int handle, int I2C_Address, int CommandCode, int Data, int Flags);
/** Writes CommandCode and Length bytes of Data (at most 50, 49 with PEC). No
 * byte count is inserted: a device that wants one gets it as Data[0].
 * Returns 0. */
QBX_API int QBX_CALL qbxSMBUS_WriteBlock(int handle, int I2C_Address, int CommandCode, int Length,
                                         const unsigned char *Data, int Flags);
/** Reads one byte without a command code; returns it (0 to 255). */
QBX_API int QBX_CALL qbxSMBUS_ReceiveByte(int handle, int I2C_Address, int Flags);
/** Reads the byte of CommandCode; returns it (0 to 255). */
QBX_API int QBX_CALL qbxSMBUS_ReadByte(int handle, int I2C_Address, int CommandCode, int Flags);
/** Reads the word of CommandCode (low byte first on the bus); returns it. */
QBX_API int QBX_CALL qbxSMBUS_ReadWord(int handle, int I2C_Address, int CommandCode, int Flags);
/** Reads the block of CommandCode: the device's byte count, then its data,
 * of which at most Length (0 to 53) bytes are stored in Data. Returns the
 * number stored. With PEC the device's count must equal Length, else
 * ERR_DATA_READ_ERROR. Length above 53: ERR_TOO_MUCH_DATA, nothing sent. */
QBX_API int QBX_CALL qbxSMBUS_ReadBlock(int handle, int I2C_Address, int CommandCode, int Length, unsigned char *Data,
                                        int Flags);
/** Block write-block read process call: writes CmdCode, nWriteBytes and the
 * nWriteBytes (at most 48) bytes of WriteData, then reads nReadBytes bytes
 * (and the PEC) into ReadData. I2C_Address is used with all 16 bits. Returns
 * the number of bytes stored (nReadBytes for a full reply). */
QBX_API int QBX_CALL qbxSMBUS_BlockWriteBlockRead(int handle, int I2C_Address, int CmdCode, int nWriteBytes,
                                                  const unsigned char *WriteData, int nReadBytes,
                                                  unsigned char *ReadData, int Flags);
/** Sets the default flags (used by calls with Flags 0) for all adapters:
 * Flags whose low two bits are 1 (no PEC) or 2 (PEC). Returns 0, or
 * ERR_PARAM_OUT_OF_RANGE (default unchanged) for low bits 0 or 3. Nothing is
 * sent. */
QBX_API int QBX_CALL qbxSMBUS_Control(int handle, int Flags);
/** Not implemented: returns ERR_UNIMPLEMENTED_FUNCTION. */
QBX_API int QBX_CALL qbxSMBUS_GetEchoBuffer(int handle, int nBufferSize, unsigned char *EchoBuffer);
/** @} */
/* ---- end SMBus --------------------------------------------------------- */

/* ---- SPI and UART ------------------------------------------------------ */
/** @defgroup spi_and_uart SPI and UART
 * @{ */
/** Configures the SPI master: clock phase, clock polarity, bit direction,
 * character length, latch type, latch polarity and the clock divider (high
 * and low byte). The codes go to the adapter unchecked, as their low byte.
 * ClkPhs 0: data taken on the first clock edge, 1: on the second (SPI mode
 * = ClkPol * 2 + ClkPhs). ClkPol 0: the clock idles low, 1: high. BitDir 0:
 * most significant bit first, 1: least. CharLen 0: 8-bit, 1: 7-bit
 * characters. LatchTyp 0: chip select held for the whole transfer, 1:
 * pulsed for every byte. LatchPol 0: chip select active low, 1: high. The
 * clock is 8 MHz divided by DivHi * 256 + DivLo (0 taken as 1). */
QBX_API int QBX_CALL qbxSPI_Control(int handle, int ClkPhs, int ClkPol, int BitDir, int CharLen, int LatchTyp,
                                    int LatchPol, int DivHi, int DivLo);
/** Shifts nBytes (low byte, at most 53) bytes of Data out and stores the bytes
 * shifted in over them. Returns the number stored (never more than nBytes),
 * ERR_RECEIVE_BUFFER_EMPTY when the adapter read none, ERR_TOO_MUCH_DATA
 * above 53 bytes, ERR_PARAM_OUT_OF_RANGE for a null Data with bytes to send.
 * In response mode 2 it returns 0 and leaves Data untouched. */
QBX_API int QBX_CALL qbxSPI_WriteAndRead(int handle, int nBytes, unsigned char *Data);
/** Configures the UART. BaudRate 0-11 (9600, 19200, 38400, 57600, 115200,
 * 230400, 300, 320, 600, 1200, 2400, 4800 baud) or 99 (receiver off), Parity
 * 0-2 (none, odd, even), BitDir 0-1 (least or most significant bit first),
 * CharLen 0-1 (8 or 7 data bits), StopBits 0-1 (one or two); any other code
 * gives ERR_PARAM_OUT_OF_RANGE and nothing is sent. 115200 8N1 is
 * qbxUART_Control(h, 4, 0, 0, 0, 0). */
QBX_API int QBX_CALL qbxUART_Control(int handle, int BaudRate, int Parity, int BitDir, int CharLen, int StopBits);
/** Sends nBytes (low byte, at most 54) bytes of Data on the UART. A null Data
 * with bytes to send gives ERR_PARAM_OUT_OF_RANGE (nothing sent). */
QBX_API int QBX_CALL qbxUART_Write(int handle, int nBytes, const unsigned char *Data);
/** Takes up to nBytes (low byte) received bytes from the library's UART
 * receive queue into Data, oldest first. Waits about 50 ms for the first byte
 * when the queue is empty and returns as soon as bytes arrive. Returns the
 * number taken, 0 when none came. The queue (1024 bytes) is shared by all
 * adapters; bytes that do not fit in it are dropped. A null Data with
 * nBytes above 0 gives ERR_PARAM_OUT_OF_RANGE and leaves the queue as it is.
 * Firmware 1.15.0.11. */
QBX_API int QBX_CALL qbxUART_Read(int handle, int nBytes, unsigned char *Data);
/** Number of bytes waiting in the UART receive queue. */
QBX_API int QBX_CALL qbxUART_GetRxCount(int handle);
/** Switches the UART receiver off; does not wait for the adapter's answer.
 * Firmware 2.6.1.11. */
QBX_API int QBX_CALL qbxUART_DisableReceiver(int handle);
/** Sets the UART mode (16 bits, meaning defined by the firmware); does not
 * wait for the adapter's answer. Firmware 2.6.2.28. */
QBX_API int QBX_CALL qbxUART_SetMode(int handle, int mode);
/** @} */
/* ---- end SPI and UART -------------------------------------------------- */

/* ---- GPIO -------------------------------------------------------------- */
/** @defgroup gpio GPIO
 * @{ */
/** Function codes of the 13 GPIO pins, first pin first (low byte of each):
 * 0 input, 1 output, 2 input with pull-up, 3 input with pull-down. */
QBX_API int QBX_CALL qbxGPIO_WriteControl(int handle, int pin1, int pin2, int pin3, int pin4, int pin5, int pin6,
                                          int pin7, int pin8, int pin9, int pin10, int pin11, int pin12, int pin13);
/** Output states of the 13 GPIO pins, first pin first (low byte of each):
 * 0 low, 1 high. */
QBX_API int QBX_CALL qbxGPIO_WriteState(int handle, int pin1, int pin2, int pin3, int pin4, int pin5, int pin6,
                                        int pin7, int pin8, int pin9, int pin10, int pin11, int pin12, int pin13);
/** Reads the pin states into Data (at most nBytes, low byte, of the states
 * the adapter sends); returns their number. A null Data or nBytes 0 still
 * sends the request and returns 0. */
QBX_API int QBX_CALL qbxGPIO_ReadState(int handle, int nBytes, unsigned char *Data);
/** Numbered ports (firmware 1.15.0.11): pin function, output state, and the
 * port's level read back as 0 or 1. */
QBX_API int QBX_CALL qbxGPIO_SetPort(int handle, int GPIO_Port, int function);
/** Output state of a numbered port (see qbxGPIO_SetPort). */
QBX_API int QBX_CALL qbxGPIO_WritePort(int handle, int GPIO_Port, int state);
/** Level of a numbered port read back, 0 or 1 (see qbxGPIO_SetPort). */
QBX_API int QBX_CALL qbxGPIO_ReadPort(int handle, int GPIO_Port);
/** The same for the port's pins selected by mask (firmware 1.16.0.9). Old
 * firmware gives ERR_UNIMPLEMENTED_FUNCTION for the port functions. */
QBX_API int QBX_CALL qbxGPIO_SetCustomPort(int handle, int GPIO_Port, int mask, int function);
/** qbxGPIO_WritePort for the pins selected by mask (see qbxGPIO_SetCustomPort). */
QBX_API int QBX_CALL qbxGPIO_WriteCustomPort(int handle, int GPIO_Port, int mask, int state);
/** qbxGPIO_ReadPort for the pins selected by mask (see qbxGPIO_SetCustomPort). */
QBX_API int QBX_CALL qbxGPIO_ReadCustomPort(int handle, int GPIO_Port, int mask);
/** @} */
/* ---- end GPIO ---------------------------------------------------------- */

/* ---- Single-wire buses ------------------------------------------------- */
/** @defgroup single_wire_buses Single-wire buses
 * @{ */
/** Strobix thresholds: upper and lower (low byte of each). */
QBX_API int QBX_CALL qbxStrobix_Control(int handle, int UpperThreshold, int LowerThreshold);
/** Sends nBytes whole bytes of DataBytes, then nBits (0 to 8) loose bits from
 * DataBits, one array byte per bit. WriteSpeed and WriteACK are adapter codes
 * (low byte). Only the low 16 bits of nBytes and nBits count. nBytes + nBits
 * + 5 must not exceed 54, else
 * ERR_PARAM_OUT_OF_RANGE and nothing is sent. A null DataBytes sends no whole
 * bytes; a null DataBits with nBits above 0 gives ERR_PARAM_OUT_OF_RANGE. */
QBX_API int QBX_CALL qbxStrobix_Write(int handle, const unsigned char *DataBytes, int nBytes,
                                      const unsigned char *DataBits, int nBits, int WriteSpeed, int WriteACK);
/** Clocks nBytes whole bytes (at most 51; low byte) and nBits loose bits (at
 * most 8; low byte; not both 0) back from the device into DataBuffer, which
 * holds nBytes + nBits bytes: the whole bytes, then one byte per loose bit.
 * Returns the number of bytes stored, never more than nBytes + nBits. nBytes
 * from 52 to 64 runs on the adapter but gives ERR_TOO_MUCH_DATA; above 64,
 * ERR_PARAM_OUT_OF_RANGE and nothing is sent. A null DataBuffer still sends
 * the request and returns 0, as does response mode 2. */
QBX_API int QBX_CALL qbxStrobix_Read(int handle, int ReadSpeed, int nBytes, int nBits, unsigned char *DataBuffer);
/** Sends the nBits (1 to 400) bits of WriteData, packed in (nBits + 7) / 8
 * bytes, and stores the device's answer, at most (nBits + 7) / 8 bytes, in
 * ReadData. Returns the number of bytes stored. Only the low 16 bits of nBits
 * count (65537 is taken as 1). Those bits 0 or above 408 (or a null
 * WriteData) give ERR_PARAM_OUT_OF_RANGE; 401 to 408 bits do not fit a packet
 * (ERR_TOO_MUCH_DATA). A null ReadData, or response mode 2, returns 0. */
QBX_API int QBX_CALL qbxStrobix_WriteAndRead(int handle, int nBits, const unsigned char *WriteData,
                                             unsigned char *ReadData, int WriteSpeed, int WriteACK);
/** OneWire mode code (low byte). */
QBX_API int QBX_CALL qbxOneWire_SetMode(int handle, int nMode);
/** Pulse timing: setup, low, high and store times (16 bits each, in the
 * adapter's time unit) and the output inversion (low byte). */
QBX_API int QBX_CALL qbxOneWire_PulseSetup(int handle, int timeSetup, int timeLow, int timeHigh, int timeStore,
                                           int invert);
/** Sends pulses (0 to 255: the low byte of the argument) pulses to address. */
QBX_API int QBX_CALL qbxOneWire_PulseWrite(int handle, int address, int pulses);
/** Sends pulses (0 to 65535: the low 16 bits) pulses to address. */
QBX_API int QBX_CALL qbxOneWire_PulseWriteEx(int handle, int address, int pulses);
/** Sets the OneWire output statically to state (low byte). */
QBX_API int QBX_CALL qbxOneWire_SetOutput(int handle, int state);
/** @} */
/* ---- end Single-wire buses --------------------------------------------- */

/* ---- RFFE -------------------------------------------------------------- */
/** @defgroup rffe RFFE
 *
 * RFFE command sequences; the slave address, register address (8 bits, 16
 * for the long forms), length and data are the low bits of the arguments and
 * reach the adapter unchecked. Writes return 0.
 * @{ */
/** Register-0 write of Data. */
QBX_API int QBX_CALL qbxRFFE_RegisterZeroWrite(int handle, int SlaveAddress, int Data);
/** Register write of Data. */
QBX_API int QBX_CALL qbxRFFE_RegisterWrite(int handle, int SlaveAddress, int RegisterAddress, int Data);
/** Extended register write of Length (at most 51) bytes of Data; more gives
 * ERR_TOO_MUCH_DATA, a null Data with Length above 0 ERR_PARAM_OUT_OF_RANGE;
 * nothing is sent then. */
QBX_API int QBX_CALL qbxRFFE_ExtRegisterWrite(int handle, int SlaveAddress, int RegisterAddress, int Length,
                                              const unsigned char *Data);
/** Extended register write long: 16-bit register address, at most 50 bytes. */
QBX_API int QBX_CALL qbxRFFE_ExtRegisterWriteLong(int handle, int SlaveAddress, int RegisterAddress, int Length,
                                                  const unsigned char *Data);
/** Register read: the value, 0 to 255. Reads its reply in every response
 * mode. A reply without a data byte gives ERR_RECEIVE_BUFFER_EMPTY, one with
 * more than one ERR_BUFFER_TOO_SMALL. */
QBX_API int QBX_CALL qbxRFFE_RegisterRead(int handle, int SlaveAddress, int RegisterAddress);
/** Extended register read of nLength bytes into Data; returns the number
 * stored, never more than nLength (0 for a reply without data). A null
 * Data, nLength 0 or response mode 2 sends the request and returns 0.
 * nLength above 64 gives ERR_PARAM_OUT_OF_RANGE after the request was sent
 * (a reply holds at most 54 bytes). */
QBX_API int QBX_CALL qbxRFFE_ExtRegisterRead(int handle, int SlaveAddress, int RegisterAddress, int nLength,
                                             unsigned char *Data);
/** Extended register read long: the same with a 16-bit register address. */
QBX_API int QBX_CALL qbxRFFE_ExtRegisterReadLong(int handle, int SlaveAddress, int RegisterAddress, int nLength,
                                                 unsigned char *Data);
/** @} */
/* ---- end RFFE ---------------------------------------------------------- */

/* ---- ADC, DAC and digital capture -------------------------------------- */
/** @defgroup adc_dac_and_digital_capture ADC, DAC and digital capture
 * @{ */
/** Sets a DAC output to the 8-bit code _Value (low byte). On a Quobrix
 * controller _DACs_WhichDAC 0 and 1 select the DACs at 0x4C and 0x4D and the
 * low 4 bits of _DACs_OperatingMode go with the code; on a Vantorb board
 * (controller type 2) channels 0, 1 and 2 of its one DAC, without operating
 * mode. Any other channel gives ERR_PARAM_OUT_OF_RANGE at once and nothing
 * is sent. Returns 0 otherwise. */
QBX_API int QBX_CALL qbxDACs_Write(int handle, int _DACs_WhichDAC, int _DACs_OperatingMode, int _Value);
/** qbxDACs_Write with operating mode 0. */
QBX_API int QBX_CALL qbxDAC_SetValue(int handle, int WhichDAC, int Value);
/** The same as qbxDAC_SetValue: Value is the raw 8-bit DAC code, not a
 * voltage. */
QBX_API int QBX_CALL qbxDAC_SetVoltage(int handle, int WhichDAC, int Value);
/** Configures the four ADC channels and the reference (one byte each): a
 * channel byte 0 switches the channel off, any other value on; VREF is the
 * reference index of qbxADC_SetReference. Conversions are 12-bit codes (0 to
 * 4095): volts = code * reference / 4095. */
QBX_API int QBX_CALL qbxADC_Control(int handle, int ADC0, int ADC1, int ADC2, int ADC3, int VREF);
/** Runs one conversion and stores at most nBytes (low byte, 2 to 62) bytes of
 * the reply in Data: Data[0] is the command code 26, the conversion's bytes
 * follow. Returns the number stored; 0 for a null Data, nBytes 0 or response
 * mode 2; ERR_BUFFER_TOO_SMALL for nBytes 1 or a reply longer than
 * nBytes + 2 bytes; ERR_PARAM_OUT_OF_RANGE for nBytes above 62. */
QBX_API int QBX_CALL qbxADC_ConvertAndRead(int handle, int nBytes, unsigned char *Data);
/** Enables a channel (0 to 3) in a mode (low bytes): nMode 0 off, 1 on. */
QBX_API int QBX_CALL qbxADC_Enable(int handle, int nChannel, int nMode);
/** Starts a streamed acquisition of nSamples (16 bits) samples, one every
 * nInterval (24 bits) microseconds, after emptying the ADC sample queue and
 * clearing byte 3 of the ADC status. The samples arrive in the background:
 * read them with qbxADC_GetData. Returns 0. */
QBX_API int QBX_CALL qbxADC_Acquire(int handle, int nInterval, int nSamples);
/** qbxADC_Acquire started by the trigger nTrigger (low byte); the ADC status
 * keeps the previous acquisition's bytes until the adapter sends new ones. */
QBX_API int QBX_CALL qbxADC_AcquireTriggered(int handle, int nInterval, int nSamples, int nTrigger);
/** Takes up to nSamples (16 bits) samples from the ADC sample queue into
 * buffer, oldest first, each in the byte order the adapter sent it. nOffset is
 * not used: reading always starts at the oldest sample. Returns the number of
 * samples stored; ERR_RECEIVE_BUFFER_EMPTY when none are held or nSamples is
 * 0; ERR_PARAM_OUT_OF_RANGE (nothing taken) for a null buffer with samples
 * asked for; ERR_UNIMPLEMENTED_FUNCTION before firmware 2.5.2.3. The queue
 * (4096 bytes) is shared by all adapters; samples that do not fit are
 * dropped, so drain it while an acquisition runs. */
QBX_API int QBX_CALL qbxADC_GetData(int handle, int nOffset, int nSamples, unsigned short *buffer);
/** Copies the last ADC status the adapter sent (9 bytes) into buffer; byte 3
 * is not 0 once the acquisition has ended. Returns 9, or
 * ERR_PARAM_OUT_OF_RANGE for a null buffer. Sends nothing. */
QBX_API int QBX_CALL qbxADC_GetStatus(int handle, unsigned char *buffer);
/** Selects the ADC reference (refIndex AND 3): 0 the 3.3 V supply, 1 2.5 V,
 * 2 1.5 V (internal references), 3 the external reference input. */
QBX_API int QBX_CALL qbxADC_SetReference(int handle, int refIndex);
/** Starts a digital capture at frequency Hz (16 to 262143, rounded down to a
 * multiple of 4) for timeframe (16 bits), after emptying the capture queue and
 * clearing byte 3 of the capture status. Returns the sampling frequency
 * obtained, 1000000 / (1000000 / f) for the rounded f; ERR_PARAM_OUT_OF_RANGE
 * (nothing sent) for a frequency outside the range. */
QBX_API int QBX_CALL qbxDigital_Capture(int handle, unsigned int frequency, int timeframe);
/** Takes up to nBytes (16 bits; a count of 16-bit words, not bytes) capture
 * words into buffer, as qbxADC_GetData does for samples. */
QBX_API int QBX_CALL qbxDigital_GetData(int handle, int nBytes, unsigned short *buffer);
/** Copies the last capture status (9 bytes) into buffer, as qbxADC_GetStatus. */
QBX_API int QBX_CALL qbxDigital_GetStatus(int handle, unsigned char *buffer);
/** @} */
/* ---- end ADC, DAC and digital capture ---------------------------------- */

/* ---- Power, LED, clock, PWM and counter -------------------------------- */
/** @defgroup power_led_clock_pwm_and_counter Power, LED, clock, PWM and counter
 * @{ */
/** Configures PWM output WhichPWM: mode, input divider, compare registers 0
 * and 1 (16 bits each), output mode and extended input divider (low bytes,
 * meaning defined by the firmware). Returns 0. */
QBX_API int QBX_CALL qbxPWM_Control(int handle, int ModeCntrl, int WhichPWM, int InputDiv, int CompReg0, int OutMode1,
                                    int CompReg1, int InputDivEX);
/** Switches the 3.3 V and 5 V supply outputs (0 off, 1 on). Returns 0. */
QBX_API int QBX_CALL qbxPower_WriteControl(int handle, int _Power_3V3, int _Power_5V0);
/** Enables the 3.3 V, 5 V and adjustable supplies; of EnableAdj only bit 0
 * (enable) and bit 7 are sent. Returns 0. */
QBX_API int QBX_CALL qbxPower_Enable(int handle, int Enable3V3, int Enable5v0, int EnableAdj);
/** Not implemented: returns ERR_UNIMPLEMENTED_FUNCTION; the arguments are not
 * looked at. */
QBX_API int QBX_CALL qbxPower_SetVoltageRef(int handle, int value);
/** Reads the supply status: bit 0 3.3 V, bit 1 5 V, bit 2 adjustable supply,
 * bit 3 the fourth status flag (p0 + 2 p1 + 4 p2 + 8 p3 of the adapter's four
 * status bytes, kept to 8 bits; bytes missing from a short reply count as 0).
 * ERR_OPERATION_FAILED when the reply is empty; 0 in response mode 2. */
QBX_API int QBX_CALL qbxPower_ReadStatus(int handle);
/** Sets the LED (low byte, meaning defined by the firmware). Returns 0. */
QBX_API int QBX_CALL qbxLED_WriteControl(int handle, int _LED);
/** Sets the LED state and blink code (low bytes). Returns 0. */
QBX_API int QBX_CALL qbxLED_SetState(int handle, int LEDState, int BlinkCode);
/** Not implemented: returns ERR_UNIMPLEMENTED_FUNCTION;
 * nothing is sent. */
QBX_API int QBX_CALL qbxClock_Control(int handle, int _ClockDivider1, int _ClockDivider2);
/** Configures the counter: gate interval, enable and the two divider stages
 * (low bytes). Returns 0. */
QBX_API int QBX_CALL qbxFEC_Control(int handle, int nInterval, int nEnable, int nDivider0, int nDivider1);
/** Configures the counter with an overall input divider nDivider: 1 to 8, 10,
 * 12, 14, 16, 20, 24, 28, 32, 40, 48, 56 or 64 (2 to the power of stage 0
 * times stage 1 + 1). Any other divider gives ERR_PARAM_OUT_OF_RANGE and
 * nothing is sent. Returns 0 otherwise. */
QBX_API int QBX_CALL qbxFEC_Configure(int handle, int nEnable, int nInterval, int nDivider);
/** Discards a count that is waiting to be read. Returns 0. Sends nothing. */
QBX_API int QBX_CALL qbxFEC_PurgeBuffer(int handle);
/** Asks the adapter for a count and returns it (0 to 65535) as soon as it
 * arrives, at most 25 ms after the adapter's reply. A count that arrived
 * earlier and was not read is returned first. ERR_NO_DATA when none came,
 * ERR_TOO_MUCH_DATA when the count overflowed; 0 in response mode 2. */
QBX_API int QBX_CALL qbxFEC_CountAndRead(int handle);
/** Returns the waiting count (0 to 65535) without asking the adapter: the
 * library holds only the latest count. ERR_NO_DATA when none is waiting,
 * ERR_TOO_MUCH_DATA when it overflowed. */
QBX_API int QBX_CALL qbxFEC_GetResult(int handle);
/** @} */
/* ---- end Power, LED, clock, PWM and counter ---------------------------- */

/* ---- Board control, status and interrupts ------------------------------ */
/** @defgroup board_control_status_and_interrupts Board control, status and interrupts
 * @{ */
/** Stores the adapter's firmware version in szVersion[0..3] as four raw byte
 * values (major, minor, build, revision; no text, no terminator) and returns
 * 4. szVersion is zeroed first (bufsize bytes). bufsize below 4 (negative
 * included) gives ERR_BUFFER_TOO_SMALL; a null szVersion or bufsize 0 returns
 * 0 and writes nothing, as does response mode 2. A reply of fewer than 4 bytes
 * gives ERR_OPERATION_FAILED. */
QBX_API int QBX_CALL qbxFirmwareVersion_Read(int handle, char *szVersion, int bufsize);
/** The board revision, 0 to 255. */
QBX_API int QBX_CALL qbxStatus_GetBoardRevision(int handle);
/** EVM detection. func 0: removes the handler and stops EVM reporting; 1:
 * registers callback for EVM events (channel 4, called with (4, state) on
 * the adapter's callback thread) and starts reporting; 2: asks only. These
 * return the EVM state. func 9 tests the callback of the last func 0 or 1
 * call: it is called at once on the calling thread with (4, 0), (4, 1), ...
 * alternately, and 0 returned; ERR_ADDRESS_OUT_OF_RANGE when there is none.
 * Any other func: ERR_PARAM_OUT_OF_RANGE. */
QBX_API int QBX_CALL qbxStatus_EVMDetect(int handle, int func, qbxEventCallback callback);
/** Registers callback for power events (channel 5, called with (5, value)) and
 * switches the adapter's power-event reporting on (enable not 0) or off. */
QBX_API int QBX_CALL qbxPower_Notify(int handle, int enable, qbxEventCallback callback);
/** Configures the interrupt inputs: four adapter codes (low byte of each). */
QBX_API int QBX_CALL qbxInterrupt_Control(int handle, int setting1, int setting2, int setting3, int setting4);
/** Registers the handler of event channel 0-7 and clears its count. On each
 * delivery callback (or null) is called on the adapter's callback thread
 * with (channel, value); for channels 0-3 a window (a file descriptor above
 * 0; 0 or below for none) also receives the record {msgnum, channel, number
 * of events since the last delivery}. Events that arrive before a delivery
 * are folded into it. Other channels: ERR_PARAM_OUT_OF_RANGE. Sends nothing. */
QBX_API int QBX_CALL qbxInterrupt_SetHandler(int handle, int channel, qbxEventCallback callback, QBX_HWND hwnd,
                                             int msgnum);
/** Number of events on Channel (0-7) since its registration or last reset;
 * Reset not 0 sets the count to 0. Channel 4 gives the last EVM state
 * instead. Other channels: ERR_PARAM_OUT_OF_RANGE. Sends nothing. */
QBX_API int QBX_CALL qbxInterrupt_CheckReceived(int handle, int Channel, int Reset);
/** Restarts the adapter and returns 0 at once, without an answer: the
 * adapter drops off the bus and comes back, so close the handle next. */
QBX_API int QBX_CALL qbxRestart(int handle);
/** Sends the adapter into its bootstrap loader and returns 0 at once: it
 * drops off the bus and comes back as the loader device (product ID 0x0200,
 * no serial number, listed by qbxFindControllersBSL(2)). Close the handle
 * next. */
QBX_API int QBX_CALL qbxInvokeBSL(int handle);
/** Peek and poke of the adapter microcontroller's memory: 16-bit address,
 * 16-bit word or 8-bit value. The reads return the word (0 to 65535) or the
 * byte (0 to 255); a reply too short for it gives ERR_OPERATION_FAILED. */
QBX_API int QBX_CALL qbxKORA16_WordWrite(int handle, int Address, int Value);
/** Poke of a byte (see qbxKORA16_WordWrite). */
QBX_API int QBX_CALL qbxKORA16_ByteWrite(int handle, int Address, int Value);
/** Peek of a word, 0 to 65535 (see qbxKORA16_WordWrite). */
QBX_API int QBX_CALL qbxKORA16_WordRead(int handle, int Address);
/** Peek of a byte, 0 to 255 (see qbxKORA16_WordWrite). */
QBX_API int QBX_CALL qbxKORA16_ByteRead(int handle, int Address);
/** Not implemented: return ERR_UNIMPLEMENTED_FUNCTION for any arguments. */
QBX_API int QBX_CALL qbxKORA16_MemoryRead(int handle, int Address, int nBytes, unsigned char *Data);
/** Not implemented: returns ERR_UNIMPLEMENTED_FUNCTION for any arguments. */
QBX_API int QBX_CALL qbxKORA16_MemoryWrite(int handle, int Address, int nBytes, const unsigned char *Data);
/** @} */
/* ---- end Board control, status and interrupts -------------------------- */

/* ---- Bootstrap loader (BSL) -------------------------------------------- */
/** @defgroup bootstrap_loader_bsl Bootstrap loader (BSL)
 *
 * The adapter microcontroller's bootstrap loader, driven over USB HID or a
 * serial port. All state is process-wide: one loader session at a time, from
 * one thread. These functions use the C calling convention (QBX_CDECL) under
 * their plain names.
 *
 * Calling order: BSL_setFamily, BSL_setCom, BSL_initialize_BSL,
 * BSL_RX_Password, then erase, write, check and read operations, then
 * BSL_LoadPC or a restart, then BSL_close_BSL.
 *
 * Statuses are 8-bit values returned in an int: 0 success; a loader message
 * code or acknowledgement byte; 0x51 a serial reply that did not start with
 * 0x80 (or announced more than 256 bytes), or under family 2 a byte that is
 * none of its answers (0x90 acknowledged, 0xA0 refused, 0x80 data); 0x52 a
 * serial reply CRC mismatch; 0xEE no serial byte within 1000 ms (a line that
 * keeps sending after a broken reply is read for at most 2 s); 1 a read reply that was not a data
 * reply, or no USB device found; 2 USB device not open; 3 USB device already
 * open, or in use by another process; 4 no USB reply within 600 ms; 5 a USB
 * read that failed or brought a broken report; 6 USB handle not valid on
 * close, or a failed notification (un)registration; and the library's own
 * values below. A command whose reply did not come fails with that reply's
 * code; it does not read the previous reply's bytes.
 * @{ */

/** One contiguous piece of a memory image: count valid bytes for address. */
typedef struct ImageBlock {
    unsigned char bytes[10240]; /**< The bytes, count of them valid. */
    int count;                  /**< Number of valid bytes. */
    int address;                /**< Address of bytes[0]. */
} ImageBlock;

/** A loader frame. Command frame: bytes[0] is the command code, size counts
 * the code and its payload. Reply frame: size is the number of valid bytes;
 * for families 1 and 3 bytes[0] is 0x3A (':') for a data reply (data from
 * bytes[1]) or another value for a message reply (bytes[1] the message
 * code, 0 success). Over USB a failed receive leaves 2 (not open), 4 (time
 * limit) or 5 (read failure) in size and the previous bytes. */
typedef struct BslFrame {
    int size;                 /**< Number of valid bytes (or a receive failure, see above). */
    unsigned char bytes[256]; /**< The frame's bytes. */
} BslFrame;

#ifdef __cplusplus
static_assert(sizeof(ImageBlock) == 10248, "ImageBlock is 10248 bytes");
static_assert(sizeof(BslFrame) == 260, "BslFrame is 260 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(ImageBlock) == 10248, "ImageBlock is 10248 bytes");
_Static_assert(sizeof(BslFrame) == 260, "BslFrame is 260 bytes");
#endif

/** The operation is not available: no family selected yet, or the selected
 * family or transport has no such command (for example BSL_eraseCheck under
 * family 3, BSL_toggleInfo under family 2, any command of family 2 over USB,
 * whose loader speaks only the framed families). Nothing is sent. */
#define BSL_STATUS_UNSUPPORTED 0xFE
/** An argument the loader cannot take: an ImageBlock with a negative count
 * or more than 10240 bytes, a frame that would not fit 256 bytes (or one USB
 * report), a read-back length below 0 or above 524288. Nothing is sent. */
#define BSL_STATUS_BAD_ARGUMENT 0xFD
/** A reply brought more data than was asked for. The bytes asked for are kept. */
#define BSL_STATUS_REPLY_OVERRUN 0xFC
/** BSL_TX_TXT_File: the device read-back failed (nothing is written). */
#define BSL_STATUS_READBACK_FAILED 0xFF

/** @name Text images
 * "@address" lines, data lines of two-digit hex pairs each
 * followed by one separator, a "q" or "Q" terminator line. One text file is
 * open at a time (shared by the reader and BSL_TX_TXT_File).
 * A pair that is not hexadecimal stores 0 (it still counts as a byte and
 * advances the address).
 * @{ */

/** Opens path for reading; 0, or -2 when it cannot be opened. A file already
 * open is closed first. */
QBX_API int QBX_CDECL BSL_openZQ_TextForRead(const char *path);
/** The next block of the open file, of about maxBytes bytes (the limit is
 * tested after each line, so a block can exceed it by up to one line, but
 * never holds more than 10240 bytes). Lines are cut at 49 characters. With
 * no file open: a block with count 0 and address -1. */
QBX_API ImageBlock QBX_CDECL BSL_readZQ_TextFile(int maxBytes);
/** 1 while the end of the open file has not been read (1 right after
 * opening), else 0; 0 with no file open. */
QBX_API int QBX_CDECL BSL_moreDataToRead_TextFile(void);
/** Closes the current text file: 0, or -1 when none is open. */
QBX_API int QBX_CDECL BSL_closeZQ_Text(void);
/** The first block of a zero-terminated text image in memory. The text is
 * left as it is. */
QBX_API ImageBlock QBX_CDECL BSL_readZQ_Text(char *text, int maxBytes);
/** Reads length bytes from address (the family's read command) and appends
 * them to path as a text image: "@%05X", 16 bytes a line separated by
 * spaces, "q", CR LF line ends. 0 on success; BSL_STATUS_READBACK_FAILED
 * when the read failed (nothing written); BSL_STATUS_BAD_ARGUMENT for a
 * length below 0 or above 524288, or an address below 0 or a range past
 * 24 bits (nothing opened); -2 when path cannot be
 * opened. Under family 2 the bytes are read in pieces of 250. */
QBX_API int QBX_CDECL BSL_TX_TXT_File(const char *path, int address, int length);

/** @} */

/** @name Engine
 * @{ */

/** Selects the loader family: 1 (framed, CRC, 16-byte password), 2
 * (synchronise-and-acknowledge, XOR checksum), 3 (framed, CRC, 32-byte
 * password). Sets the block limit to 240. 0, or BSL_STATUS_UNSUPPORTED for
 * another value (nothing changes). Call BSL_setCom again after it. */
QBX_API int QBX_CDECL BSL_setFamily(int family);
/** Selects the transport: 1 serial port, 2 USB (block limit 48). 0, or
 * BSL_STATUS_UNSUPPORTED before BSL_setFamily or for another kind. */
QBX_API int QBX_CDECL BSL_setCom(int kind);
/** Opens the transport. Serial: a device path such as "/dev/ttyUSB0" ("COMn"
 * stands for "/dev/ttySn-1", so COM1 is /dev/ttyS0); runs the loader entry
 * sequence on DTR and RTS; 0, or 1 when the port cannot be opened. USB: a
 * parameter string "VID=0x2047,PID=0x200,DEVICEINDEX=0" (hexadecimal
 * values; empty: these defaults), the index counting matching devices in
 * enumeration order; 0, 1 none found, 3 already open or in use. */
QBX_API int QBX_CDECL BSL_initialize_BSL(const char *parameters);
/** Closes the transport: USB 0, or 2 when not open; serial 0 (the port is
 * closed), or 2 when not open. */
QBX_API int QBX_CDECL BSL_close_BSL(void);
/** Switches the byte trace of the transport on (not 0) or off. With the trace
 * on, the trace and the "FAIL" lines go to a trace file: $QBX_BSL_TRACE when
 * set, else "bsltrace.txt" in the logs folder (Documents/Quobrix/Logs),
 * opened as the debug log is (a regular file only, a link at the name not
 * followed; the null device is taken as named); without the file there is
 * no byte trace. With the trace off, or without the file, the "FAIL" lines
 * go to standard error: the library never writes to standard output.
 * Returns 0. */
QBX_API int QBX_CDECL BSL_SetVerbose(int on);
/** Password: the first 16 (family 1) or 32 (family 3) bytes of block, or its
 * count bytes (family 2). */
QBX_API int QBX_CDECL BSL_RX_Password(ImageBlock block);
/** 32 bytes of 0xFF at 0xFFE0 (the erased vector area), other bytes 0. */
QBX_API ImageBlock QBX_CDECL BSL_getDefaultPass(void);
/** Erases the whole memory (the loader's mass erase); the loader's status. */
QBX_API int QBX_CDECL BSL_massErase(void);
/** Erases the segment that holds address; the loader's status. */
QBX_API int QBX_CDECL BSL_eraseSegment(int address);
/** Family 2 only. */
QBX_API int QBX_CDECL BSL_eraseMainOrInfo(int address);
/** Family 2 only. */
QBX_API int QBX_CDECL BSL_eraseCheck(int address, int length);
/** Families 1 and 3 only. */
QBX_API int QBX_CDECL BSL_toggleInfo(void);
/** CRC-16 (polynomial 0x1021, initial 0xFFFF) of length bytes from address;
 * the CRC is then bytes 1 (low) and 2 (high) of BSL_get_RX_Buffer. A length
 * below 0 or above 0xFFFF: BSL_STATUS_BAD_ARGUMENT, nothing sent. */
QBX_API int QBX_CDECL BSL_CRC_Check(int address, int length);
/** Starts code at address; the status of sending, no reply is awaited. */
QBX_API int QBX_CDECL BSL_LoadPC(int address);
/** Family 2 only. */
QBX_API int QBX_CDECL BSL_setMemOffset(int offset);
/** 4800, 9600, 19200, 38400, 57600 or 115200 baud; on success the serial
 * port follows (families 1 and 3). */
QBX_API int QBX_CDECL BSL_changeBaudRate(int rate);
/** "Vendor:[ZQ],CI:[..],API:[..],PI:[..]" (each slot two characters of
 * 0x30 + nibble), or "ERROR"; the same static text on every call. */
QBX_API char *QBX_CDECL BSL_TX_BSL_Version_String(void);
/** The loader's buffer size; -1 when the family is not 1 or 3 (nothing is
 * sent); -2 when the command fails. */
QBX_API int QBX_CDECL BSL_TX_BufferSize(void);
/** A copy of the last reply frame. */
QBX_API BslFrame QBX_CDECL BSL_get_RX_Buffer(void);
/** Downloads a text image in memory (left as it is) in blocks of the block
 * limit (a block longer than one frame holds goes in several writes): 0, or
 * the start address of the first write the loader refused. fast not 0: the loader's fast write (family 2, which has none:
 * its write), results not examined, always 0. */
QBX_API int QBX_CDECL BSL_RX_TXT(char *text, int fast);
/** The same for a text image file; the file stays open (BSL_closeZQ_Text).
 * -2 when the file cannot be opened. */
QBX_API int QBX_CDECL BSL_RX_TXT_File(const char *path, int fast);
/** Number of present HID devices with these vendor and product IDs. */
QBX_API int QBX_CDECL BSL_NumOfUSBDevices(int vendorId, int productId);
/** Posts every arrival and removal of a HID device to window (a descriptor,
 * see QBX_HWND) as one record { 0x0219, wParam, lParam }: wParam 0x8000 for
 * an arrival, 0x8004 for a removal; lParam the device's vendor ID << 16 |
 * product ID (0x20470200: an adapter in its loader). Records are written from
 * the library's hot-plug thread without blocking; one that does not fit is
 * dropped. 0, or 6 when window is no open descriptor or devices cannot be
 * watched. Registering again replaces the earlier registration.
 * On Windows window is a window handle registered with the system for the
 * arrivals and removals of HID device interfaces: the system sends it its own
 * WM_DEVICECHANGE messages (DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, with
 * the device-interface record in lParam); 6 when the window does not exist or
 * the system refuses. */
QBX_API int QBX_CDECL BSL_RegisterUSBDeviceNotification(QBX_HWND window);
/** Ends the registration: no record is written after it returns. 0, or 6 when
 * nothing is registered. */
QBX_API int QBX_CDECL BSL_UnRegisterUSBDeviceNotification(void);
/** @} */
/** @} */
/* ---- end Bootstrap loader ---------------------------------------------- */
/* ---- Device detection -------------------------------------------------- */
/** @defgroup device_detection Device detection
 * @{ */
/** Device detection callback: connected 1 for an arrival, 0 for a removal,
 * and the device's serial number in lower case (compare it ignoring case). */
typedef void(QBX_CALL *qbxDeviceDetectCallback)(int connected, const char *serialNumber);
/** Arrivals and removals of USB devices whose vendor and product IDs pass the
 * filter (by default the adapter, 0x2047/0x0301, and an adapter in its loader,
 * 0x2047/0x0200) are reported on the library's detection thread, one at a
 * time in the order they happened: that thread calls the callback, or writes
 * the record { msgno, connected, 0 } to the window (a descriptor above 0, see
 * QBX_HWND). The callback may call any function of the library, qbxClose and
 * qbxEnableDeviceDetect(0, ...) included.
 * When an adapter that is open here is removed, its handle fails with
 * ERR_PORT_NOT_OPEN from then on: close it, and open the adapter again after
 * it came back. With neither a callback nor a window registered the library
 * acts itself: it closes the handle of an adapter removed and opens an
 * adapter that arrives (without asking about its firmware), so that it is
 * open again under its serial number.
 * enable not 0 registers pfnCallback and starts watching; 0 removes the
 * callback and stops watching (for both kinds of registration). Returns 1,
 * 0 when watching cannot start. Enabling twice watches once. */
QBX_API int QBX_CALL qbxEnableDeviceDetect(unsigned int enable, qbxDeviceDetectCallback pfnCallback);
/** The same with a window and a message number instead of a callback. */
QBX_API int QBX_CALL qbxEnableDeviceDetectMsg(unsigned int enable, QBX_HWND hwnd, int msgno);
/** The filter: vid and pid both 0 restore the defaults; a negative value
 * reports every USB device. Kept when detection is disabled; before the
 * first enable it changes nothing. Returns 1. */
QBX_API int QBX_CALL qbxSetDeviceDetectVidPid(int vid, int pid);
/** @} */
/* ---- end Device detection ---------------------------------------------- */

/* ---- Library lifecycle ------------------------------------------------- */
/** @defgroup library_lifecycle Library lifecycle
 * @{ */
/** flag not 0: no splash at the first qbxOpen of the process; 0: the splash
 * again. Returns the state before: -1 undecided, 1 on, 0 off. The splash is
 * also off when the file Quobrix_NoSplash exists in XDG_RUNTIME_DIR or the
 * environment variable Quobrix_NoSplash is set. A client without a window
 * (a console program) gets no splash. A client whose dialog handler is set
 * (qbxDialog_SetHandler) is shown it from the first qbxOpen of the process:
 * QBX_DIALOG_OPEN of dialog 105 (106 for a build whose fourth version part
 * is not 0), QBX_DIALOG_PICTURE with control 105 and the picture's file
 * (400 x 250, 24 bits, in the SDK folder's Bitmaps), and QBX_DIALOG_CLOSE
 * 1500 ms later, from a thread of the library. */
QBX_API int QBX_CALL qbxSuppressSplash(int flag);
/** @} */
/* ---- end Library lifecycle --------------------------------------------- */

/* ======================================================================== */
/* Extensions: functions of this SDK beyond the adapter's classic interface. */
/* ======================================================================== */
/** @defgroup extensions Extensions
 * Functions of this SDK beyond the adapter's classic interface: the client's
 * own prompts and loader dialogs.
 * @{ */

/** @name Prompts
 * Answers the library's questions and notices instead of the system. buttons
 * is one of QBX_PROMPT_OK, QBX_PROMPT_OKCANCEL, QBX_PROMPT_YESNO; return one
 * of the QBX_ANSWER_ values. Called on the thread that asks. null restores
 * the default: the answer of QBX_ASSUME when it is set ("yes", anything else
 * is no), else a question on the terminal (a message box on Windows); a
 * question that cannot be shown is answered no (cancel) and written to the
 * debug log. Notices go to standard error (on Windows to a message box,
 * and, while QBX_ASSUME is set or when no box can be shown, to standard error
 * and the debug log).
 * @{ */
#define QBX_PROMPT_OK 0       /**< Buttons: OK only (a notice). */
#define QBX_PROMPT_OKCANCEL 1 /**< Buttons: OK and Cancel. */
#define QBX_PROMPT_YESNO 4    /**< Buttons: Yes and No. */
#define QBX_ANSWER_OK 1       /**< Answer: OK. */
#define QBX_ANSWER_CANCEL 2   /**< Answer: Cancel. */
#define QBX_ANSWER_YES 6      /**< Answer: Yes. */
#define QBX_ANSWER_NO 7       /**< Answer: No. */
/** The client's prompt: shows text under title with the buttons asked for
 * (a QBX_PROMPT_ value) and returns the QBX_ANSWER_ value chosen. context is
 * the one given to qbxPrompt_SetHandler. */
typedef int(QBX_CALL *qbxPromptHandler)(void *context, const char *title, const char *text, int buttons);
/** Sets the client's prompt handler and its context (null: the default). */
QBX_API void QBX_CALL qbxPrompt_SetHandler(qbxPromptHandler handler, void *context);
/** @} */

/** @name Loader dialogs
 * Shows the firmware loader dialogs in the client's own user interface.
 * handler is called on the thread that runs the dialog, for each change:
 * dialog is 104 (single-device loader), 107 (multi-device loader) or 1011
 * (where the loader button sits); event is a QBX_DIALOG_ value; control is
 * the control's number; value and text as listed. For QBX_DIALOG_WAIT wait
 * at most value milliseconds for the user and return 0 (nothing), a button's
 * number (1006 Update Firmware, 1000 Help, 2 Close of dialog 104; 1009
 * Update Firmware, 1008 Refresh List, 2 Done of dialog 107; 1 OK of dialog
 * 1011), or QBX_DIALOG_SELECTED(control, index) for a row of list 1001 or an
 * item of combo box 1011 of dialog 107; other events' results are ignored.
 * null restores the default (terminal, else unattended).
 *
 *     static int QBX_CALL OnDialog(void *ctx, int dialog, int event, int control, int value, const char *text) {
 *         if (event == QBX_DIALOG_ROW && control == 1001) printf("%s\n", text);
 *         if (event == QBX_DIALOG_PROGRESS) printf("%d%%\n", value);
 *         if (event == QBX_DIALOG_SHOW && control == 1006 && value) return 0;  (remember: Update is offered)
 *         if (event == QBX_DIALOG_WAIT) return UserPressed(value);           (your own input, at most value ms)
 *         return 0;
 *     }
 *     qbxDialog_SetHandler(OnDialog, NULL);
 * @{
 */
#define QBX_DIALOG_OPEN 1     /**< text: the caption */
#define QBX_DIALOG_CLOSE 2    /**< the dialog closed */
#define QBX_DIALOG_TEXT 3     /**< text of a static text or button */
#define QBX_DIALOG_SHOW 4     /**< value 1 shown (text: width), 0 hidden */
#define QBX_DIALOG_ENABLE 5   /**< value 1 enabled, 0 disabled */
#define QBX_DIALOG_CLEAR 6    /**< a list, list view or combo box emptied */
#define QBX_DIALOG_ROW 7      /**< value: row (-1: column titles); text: columns separated by tabs */
#define QBX_DIALOG_SELECT 8   /**< value: the row or item the dialog selected */
#define QBX_DIALOG_PROGRESS 9 /**< value: 0 to 100, only growing within an update */
#define QBX_DIALOG_PICTURE 10 /**< control: bitmap number; text: its file (763 x 380, 24 bits) */
#define QBX_DIALOG_NOTICE 11  /**< text: title, a line end, the message; OK only */
#define QBX_DIALOG_RATE 12    /**< value: bytes per second of the write step */
#define QBX_DIALOG_WAIT 13    /**< value: milliseconds at most; return the user's input */
/** The answer to QBX_DIALOG_WAIT that selects row or item index of control. */
#define QBX_DIALOG_SELECTED(control, index) (0x40000000 | ((control) << 16) | (index))
/** The client's dialog handler: one call per change of a dialog, as listed
 * above. context is the one given to qbxDialog_SetHandler. */
typedef int(QBX_CALL *qbxDialogHandler)(void *context, int dialog, int event, int control, int value,
                                        const char *text);
/** Sets the client's dialog handler and its context (null: the default). */
QBX_API void QBX_CALL qbxDialog_SetHandler(qbxDialogHandler handler, void *context);
/** @} */

/** The whole serial number of the index-th adapter (0 to count-1) of the last
 * listing (qbxFindControllers, qbxFindControllersBSL), which qbxOpen takes as
 * it is: qbxGetSerialNumber's 40 bytes of room cut a serial number of 40
 * characters to 39. Stores it with its terminator and returns its length.
 * A serial number is at most 40 characters, so 41 bytes always suffice; a
 * smaller buffer than the length plus one gives ERR_BUFFER_TOO_SMALL (and
 * an empty string when bufsize is above 0). An index outside the listing
 * gives ERR_PARAM_OUT_OF_RANGE, and so does a null buffer or a bufsize
 * below 1. */
QBX_API int QBX_CALL qbxGetSerialNumberEx(int index, char *buffer, int bufsize);

#define QBX_QUEUE_ADC 1     /**< The ADC samples' queue. */
#define QBX_QUEUE_CAPTURE 2 /**< The digital capture's queue. */
#define QBX_QUEUE_UART 3    /**< The UART's receive queue. */
/** Waits until a stream queue of the library holds data, at most timeoutMs
 * milliseconds (0: looks without waiting). queue is QBX_QUEUE_ADC (samples
 * for qbxADC_GetData), QBX_QUEUE_CAPTURE (16-bit elements for
 * qbxDigital_GetData) or QBX_QUEUE_UART (bytes for qbxUART_Read). Returns
 * what the queue holds, in those units (above 0), 0 when the time limit
 * passed first, or ERR_INVALID_HANDLE, ERR_PARAM_OUT_OF_RANGE (another
 * queue, a negative timeoutMs), ERR_PORT_NOT_OPEN (the adapter was closed or
 * lost during the wait, which ends the wait at once). Sends nothing and
 * waits for no exchange with the adapter: other threads' calls on the same
 * adapter run meanwhile. */
QBX_API int QBX_CALL qbxQueue_Wait(int handle, int queue, int timeoutMs);
/** @} */
/* ---- end Extensions ---------------------------------------------------- */

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Exported under their C++ names (clients bind to the decorated symbol). */
#ifdef __cplusplus
/* ---- C++-named exports ------------------------------------------------- */
/** @defgroup c_named_exports C++-named exports
 * @{ */
/** qbxGetSerialNumberFromHandle with wide characters. */
QBX_API int QBX_CALL GetSerialNumberFromHandleW(int handle, wchar_t *szSerialNumber, int length);
/** Registers callback, a qbxEventCallback, for the end of an ADC acquisition:
 * it is called on the adapter's callback thread as callback(6, value) when
 * the adapter's status reports the acquisition done (value: status byte 3).
 * buffer and bufsize are only recorded; the library never writes into buffer.
 * Read the samples with qbxADC_GetData. A null callback removes it. Register
 * after qbxOpen (opening clears the registration). Returns 0. */
QBX_API int QBX_CALL qbxADC_AcquireAsyncSetup(int handle, unsigned char *buffer, int bufsize, void *callback);
/** @} */
/* ---- end C++-named exports --------------------------------------------- */
#endif

#endif /* QUOBRIX_QUOBRIX_H */
