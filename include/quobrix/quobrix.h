/*
 * libquobrix: host SDK of the Quobrix USB adapter.
 *
 * One flat C interface. Every function returns a status: 0 or a positive value
 * (a count or a value read) on success, one of the negative ERR_ codes below on
 * failure. Nothing is thrown across this interface.
 *
 * Controller handles are positive values (0x3010 to 0x3015) handed out by
 * qbxOpen and released by qbxClose.
 *
 * Threads: any thread may call any function. Calls on one adapter are
 * serialised per adapter; calls on different adapters run in parallel.
 * Callbacks run on the adapter's own callback thread and may call back into
 * the library.
 */
#ifndef QUOBRIX_QUOBRIX_H
#define QUOBRIX_QUOBRIX_H

#include <stddef.h>
#include <wchar.h>

#if defined(_WIN32)
#  if defined(QBX_BUILDING)
#    define QBX_API __declspec(dllexport)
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
#  define QBX_API __attribute__((visibility("default")))
#  define QBX_CALL
#  define QBX_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------ */

enum {
    ERR_OK = 0,
    ERR_RECEIVER_OVERFLOW = -1,
    ERR_RECEIVE_BUFFER_EMPTY = -2,
    ERR_TRANSMIT_BUFFER_FULL = -3,
    ERR_TRANSMIT_STALLED = -4,
    ERR_TRANSMIT_FAILED = -5,
    ERR_OPEN_FAILED = -6,
    ERR_PORT_NOT_OPEN = -7,
    ERR_PORT_IS_OPEN = -8,
    ERR_RECEIVE_TIMEOUT = -9,
    ERR_PORT_READ_ERROR = -10,
    ERR_PORT_WRITE_ERROR = -11,
    ERR_DEVICE_NOT_FOUND = -12,
    ERR_CRC_FAILED = -13,
    ERR_INVALID_PORT = -20,
    ERR_ADDRESS_OUT_OF_RANGE = -21,
    ERR_INVALID_FUNCTION_CODE = -22,
    ERR_BAD_PACKET_SIZE = -23,
    ERR_INVALID_HANDLE = -24,
    ERR_OPERATION_FAILED = -25,
    ERR_PARAM_OUT_OF_RANGE = -26,
    ERR_PACKET_OUT_OF_SEQUENCE = -27,
    ERR_INVALID_PACKET_HEADER = -28,
    ERR_UNIMPLEMENTED_FUNCTION = -29,
    ERR_TOO_MUCH_DATA = -30,
    ERR_INVALID_DEVICE = -31,
    ERR_UNSUPPORTED_FIRMWARE = -32,
    ERR_BUFFER_TOO_SMALL = -33,
    ERR_NO_DATA = -34,
    ERR_RESOURCE_CONFLICT = -35,
    ERR_NO_EVM = -36,
    ERR_COMMAND_BUSY = -37,
    ERR_ADJ_POWER_FAIL = -38,
    ERR_NOT_ENABLED = -39,
    ERR_I2C_INIT_ERROR = -40,
    ERR_I2C_READ_ERROR = -41,
    ERR_I2C_WRITE_ERROR = -42,
    ERR_I2C_BUSY = -43,
    ERR_I2C_ADR_NAK = -44,
    ERR_I2C_DATA_NAK = -45,
    ERR_I2C_READ_TIMEOUT = -46,
    ERR_I2C_READ_DATA_TIMEOUT = -47,
    ERR_I2C_READ_COMP_TIMEOUT = -48,
    ERR_I2C_WRITE_TIMEOUT = -49,
    ERR_I2C_WRITE_DATA_TIMEOUT = -50,
    ERR_I2C_WRITE_COMP_TIMEOUT = -51,
    ERR_I2C_NOT_MASTER = -52,
    ERR_I2C_ARBITRATION_LOST = -53,
    ERR_I2C_NO_PULLUP_POWER = -54,
    ERR_SPI_INIT_ERROR = -60,
    ERR_SPI_WRITE_READ_ERROR = -61,
    ERR_DATA_WRITE_ERROR = -70,
    ERR_DATA_READ_ERROR = -71,
    ERR_TIMEOUT = -72,
    ERR_DATA_CRC_FAILED = -73
};

/* ---- Callback and window types ----------------------------------------- */

/* Event callback: called on the adapter's callback thread with the event
 * channel (0-3 interrupt inputs, 4 EVM, 5 power event, 6 ADC, 7 capture) and
 * the channel's value. */
typedef void (QBX_CALL *qbxEventCallback)(int channel, int value);

/* A "window" for posted notifications. On Linux and macOS it is a file
 * descriptor (a pipe, socket or eventfd the client polls): each notification
 * writes one 12-byte record { uint32 message; int32 wParam; int32 lParam; }
 * in host byte order, without blocking. */
#if defined(_WIN32)
typedef void *QBX_HWND;
#else
typedef int QBX_HWND;
#endif

/* ---- Status texts ------------------------------------------------------ */

/* Text of a status code, copied into buffer (at most bufsize - 1 characters
 * and a terminator). A null buffer selects the library's own 80-character
 * buffer, valid until the next such call. Returns the buffer filled. */
QBX_API char *QBX_CALL qbxStatus_GetText(int code, char *buffer, int bufsize);
QBX_API wchar_t *QBX_CALL qbxStatus_GetTextW(int code, wchar_t *buffer, int bufsize);
QBX_API char *QBX_CALL qbxGetStatusText(int code, char *buffer, int bufsize);

/* ---- Controllers ------------------------------------------------------- */

/* Client-side holder of one controller handle (see qbxCreateClassInstance). */
#ifdef __cplusplus
class CQBXClass;
#else
typedef struct CQBXClass CQBXClass;
#endif

/* Lists the adapters present and not open; returns their number (0 to 6). */
QBX_API int QBX_CALL qbxFindControllers(void);
/* mode 2: number of adapters waiting in their loader. Other modes list normal
 * adapters and, when there are none but loader adapters, offer to load the
 * firmware (mode 0 single-device loader, mode 1 update dialog). */
QBX_API int QBX_CALL qbxFindControllersBSL(int mode);
/* Serial number of the index-th adapter of the last listing (40 characters
 * of room). An index above the count is taken as a handle. */
QBX_API int QBX_CALL qbxGetSerialNumber(int index, char *szSerialNumber);
QBX_API int QBX_CALL qbxGetSerialNumberW(int index, wchar_t *szSerialNumber);
/* Opens the adapter with this serial number (any letter case); null or empty
 * opens the first one listed. Returns a handle, 0 when the user declined a
 * required firmware change, or a negative status. Opening an adapter that is
 * already open returns its handle. */
QBX_API int QBX_CALL qbxOpen(const char *szSerialNumber);
QBX_API int QBX_CALL qbxOpenW(const wchar_t *szSerialNumber);
QBX_API int QBX_CALL qbxClose(int handle);
/* 1 when adapters are present (a fresh listing), else 0. */
QBX_API int QBX_CALL qbxStatus_IsQuobrixConnected(void);
QBX_API int QBX_CALL qbxIsQuobrixConnected(void);
/* Type of the controller opened last: 0 none, 1 Quobrix, 2 Vantorb, 4 older
 * firmware than required. The argument is not used. */
QBX_API int QBX_CALL qbxStatus_GetControllerType(int handle);
/* Receive timeout (2 to 500 ms) of the adapter used last by this thread;
 * returns the previous wait limit. */
QBX_API int QBX_CALL qbxSetReceiveTimeout(int milliseconds);
/* Sends Data[0] as the command code with Data[0..nBytes-1] as its payload,
 * and waits for the reply. */
QBX_API int QBX_CALL qbxSendRawData(int handle, const char *Data, int nBytes);
/* Stores up to list_size (1 to 16) codes of the adapter's error list;
 * returns their number. */
QBX_API int QBX_CALL qbxGetErrorList(int handle, int *error_list, int list_size);
/* The first code of the adapter's error list, 0 when it is empty. */
QBX_API int QBX_CALL qbxStatus_GetErrorCode(int handle);
/* Serial number of an open handle; length must be at least 40. */
QBX_API int QBX_CALL qbxGetSerialNumberFromHandle(int handle, char *szSerialNumber, int length);
QBX_API int QBX_CALL GetSerialNumberFromHandle(int handle, char *szSerialNumber, int length);
/* Not implemented: returns ERR_UNIMPLEMENTED_FUNCTION. */
QBX_API int QBX_CALL qbxReadResponse(int handle, void *pBuffer, int dwBufferSize);
/* 0: query; 1: normal; 2: reads return 0 and leave their reply unread;
 * 4: normal with the error-list check after internal-address writes.
 * Returns the previous mode. */
QBX_API int QBX_CALL qbxSetResponseMode(unsigned int mode);
/* Up to 4 holders; returns 1 and stores the new one, or 0. */
QBX_API int QBX_CALL qbxCreateClassInstance(CQBXClass **instance);
/* Destroys a holder made by qbxCreateClassInstance, closing its handle. */
QBX_API void QBX_CALL qbxDeleteClassInstance(CQBXClass *instance);
/* flag not 0: qbxOpen does not offer a firmware update. Returns the previous. */
QBX_API int QBX_CALL qbxSuppressFirmwareCheck(int flag);
/* ---- end Controllers --------------------------------------------------- */

/* ---- Diagnostics ------------------------------------------------------- */
/* ---- end Diagnostics --------------------------------------------------- */

/* ---- I2C --------------------------------------------------------------- */
/* ---- end I2C ----------------------------------------------------------- */

/* ---- SMBus ------------------------------------------------------------- */
/* ---- end SMBus --------------------------------------------------------- */

/* ---- SPI and UART ------------------------------------------------------ */
/* ---- end SPI and UART -------------------------------------------------- */

/* ---- GPIO -------------------------------------------------------------- */
/* ---- end GPIO ---------------------------------------------------------- */

/* ---- Single-wire buses ------------------------------------------------- */
/* ---- end Single-wire buses --------------------------------------------- */

/* ---- RFFE -------------------------------------------------------------- */
/* ---- end RFFE ---------------------------------------------------------- */

/* ---- ADC, DAC and digital capture -------------------------------------- */
/* ---- end ADC, DAC and digital capture ---------------------------------- */

/* ---- Power, LED, clock, PWM and counter -------------------------------- */
/* ---- end Power, LED, clock, PWM and counter ---------------------------- */

/* ---- Board control, status and interrupts ------------------------------ */
/* ---- end Board control, status and interrupts -------------------------- */

/* ======================================================================== */
/* Extensions: functions of this SDK beyond the adapter's classic interface. */
/* ======================================================================== */
/* Answers the library's questions instead of the terminal. buttons is one of
 * QBX_PROMPT_OK, QBX_PROMPT_OKCANCEL, QBX_PROMPT_YESNO; return one of the
 * QBX_ANSWER_ values. Called on the thread that asks. null restores the
 * default: a question on the terminal, else the answer of QBX_ASSUME
 * ("yes" or "no", default "no"). */
#define QBX_PROMPT_OK 0
#define QBX_PROMPT_OKCANCEL 1
#define QBX_PROMPT_YESNO 4
#define QBX_ANSWER_OK 1
#define QBX_ANSWER_CANCEL 2
#define QBX_ANSWER_YES 6
#define QBX_ANSWER_NO 7
typedef int (QBX_CALL *qbxPromptHandler)(void *context, const char *title, const char *text, int buttons);
QBX_API void QBX_CALL qbxPrompt_SetHandler(qbxPromptHandler handler, void *context);
/* ---- end Extensions ---------------------------------------------------- */

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Exported under their C++ names (clients bind to the decorated symbol). */
#ifdef __cplusplus
/* ---- C++-named exports ------------------------------------------------- */
QBX_API int QBX_CALL GetSerialNumberFromHandleW(int handle, wchar_t *szSerialNumber, int length);
/* ---- end C++-named exports --------------------------------------------- */
#endif

#endif /* QUOBRIX_QUOBRIX_H */
