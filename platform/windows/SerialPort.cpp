// The serial port on a COM port: opened for reading and writing, not shared,
// without overlapped I/O; 8 data bits, one stop bit, no flow control; DTR and
// RTS driven by EscapeCommFunction; byte reads that the driver ends after
// the time limit (COMMTIMEOUTS), so no thread polls the input count.
#include <cctype>
#include <cstdlib>

#include "platform/SerialPort.h"
#include "platform/windows/SystemError.h"
#include "platform/windows/Win32.h"

namespace qbx::platform {
namespace {

constexpr DWORD kQueueSize = 512;
constexpr DWORD kWriteLimitMs = 1000;
// Receive character, receive flag, transmit empty and line error.
constexpr DWORD kEventMask = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_ERR;
constexpr char kErrorChar = static_cast<char>(0xEF);

HANDLE HandleOf(intptr_t port) { return reinterpret_cast<HANDLE>(port); }

bool KnownRate(int baud) {
    switch (baud) {
    case 4800:
    case 9600:
    case 19200:
    case 38400:
    case 57600:
    case 115200:
        return true;
    default:
        return false;
    }
}

// A read waits at most limitMs for its first byte; 0 returns at once with
// what is there. (All values 0 would make a read wait without end.)
bool SetReadLimit(HANDLE port, int limitMs) {
    COMMTIMEOUTS timeouts{};
    if (limitMs <= 0) {
        timeouts.ReadIntervalTimeout = MAXDWORD;
    } else {
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(limitMs);
    }
    timeouts.WriteTotalTimeoutConstant = kWriteLimitMs;
    return SetCommTimeouts(port, &timeouts) != FALSE;
}

}  // namespace

SerialPort::~SerialPort() { Close(); }

std::string SerialPort::DevicePath(const std::string &name) {
    int number = PortNumber(name);
    return number ? "\\\\.\\COM" + std::to_string(number) : name;
}

bool SerialPort::Open(const std::string &path, int baud, Parity parity, Error &error) {
    Close();
    HANDLE port = CreateFileW(win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        error = win32::SystemError("CreateFile", GetLastError());
        return false;
    }
    // step: what the text says failed; operation: the call.
    auto fail = [&](const char *operation, const char *step) {
        DWORD code = GetLastError();
        error = Failure(operation, win32::ErrnoOf(code), std::string(step) + ": " + win32::ErrorText(code));
        CloseHandle(port);
        return false;
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // A file or another device that is no serial port fails here.
    if (!SetupComm(port, kQueueSize, kQueueSize) || !GetCommState(port, &dcb)) {
        return fail("GetCommState", "not a serial port");
    }
    if (KnownRate(baud)) {
        dcb.BaudRate = static_cast<DWORD>(baud);
    }
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;
    dcb.Parity = parity == Parity::Even ? EVENPARITY : NOPARITY;
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // A line error must not stop every later read until it is cleared.
    dcb.fAbortOnError = FALSE;
    dcb.ErrorChar = kErrorChar;
    if (!SetCommState(port, &dcb)) {
        return fail("SetCommState", "line settings");
    }
    if (!SetReadLimit(port, 0)) {
        return fail("SetCommTimeouts", "time limits");
    }
    SetCommMask(port, kEventMask);
    PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
    port_ = reinterpret_cast<intptr_t>(port);
    return true;
}

void SerialPort::Close() {
    if (port_ != kClosed) {
        CloseHandle(HandleOf(port_));
        port_ = kClosed;
    }
}

bool SerialPort::SetBaudRate(int baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (port_ == kClosed || !KnownRate(baud) || !GetCommState(HandleOf(port_), &dcb)) {
        return false;
    }
    dcb.BaudRate = static_cast<DWORD>(baud);
    return SetCommState(HandleOf(port_), &dcb) != FALSE;
}

bool SerialPort::SetModemLine(bool dtr, bool on, Error &error) {
    if (port_ == kClosed) {
        error = Failure("EscapeCommFunction", EBADF, "port not open");
        return false;
    }
    DWORD function = dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    if (!EscapeCommFunction(HandleOf(port_), function)) {
        error = win32::SystemError("EscapeCommFunction", GetLastError());
        return false;
    }
    return true;
}

void SerialPort::PurgeInput() {
    if (port_ != kClosed) {
        PurgeComm(HandleOf(port_), PURGE_RXABORT | PURGE_RXCLEAR);
    }
}

void SerialPort::PurgeOutput() {
    if (port_ != kClosed) {
        PurgeComm(HandleOf(port_), PURGE_TXABORT | PURGE_TXCLEAR);
    }
}

bool SerialPort::WriteByte(unsigned char byte) {
    if (port_ == kClosed) {
        return false;
    }
    DWORD written = 0;
    return WriteFile(HandleOf(port_), &byte, 1, &written, nullptr) && written == 1;
}

int SerialPort::ReadByte(int timeoutMs) {
    if (port_ == kClosed || !SetReadLimit(HandleOf(port_), timeoutMs)) {
        return -1;
    }
    unsigned char byte = 0;
    DWORD read = 0;
    if (!ReadFile(HandleOf(port_), &byte, 1, &read, nullptr)) {
        // A line error (when another program left abort-on-error set) stops
        // reads until it is cleared.
        DWORD errors = 0;
        ClearCommError(HandleOf(port_), &errors, nullptr);
        return -1;
    }
    if (read != 1) {
        return -1;  // nothing within the time limit
    }
    return byte;
}

}  // namespace qbx::platform
