// A serial port: raw 8-bit line, parity, modem lines, purge, and byte reads
// that wait for a byte with a time limit. A termios device on Linux, a COM
// port on Windows.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"

namespace qbx::platform {

class SerialPort {
public:
    enum class Parity { None, Even };

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Opens path for reading and writing, exclusively, with baud rate, 8 data
    // bits, 1 stop bit and parity; no flow control. false with error set.
    bool Open(const std::string &path, int baud, Parity parity, Error &error);
    void Close();
    bool IsOpen() const { return port_ != kClosed; }
    // false when the rate is not one the port knows.
    bool SetBaudRate(int baud);
    // Modem lines; false (with error) where the device has none, as a
    // pseudo-terminal.
    bool SetDtr(bool on, Error &error);
    bool SetRts(bool on, Error &error);
    void PurgeInput();
    void PurgeOutput();
    bool WriteByte(unsigned char byte);
    // The byte, or -1 when none arrived within timeoutMs.
    int ReadByte(int timeoutMs);

    // "COMn" is "/dev/ttyS<n-1>" on Linux and "\\.\COMn" on Windows (which
    // also reaches ports above COM9); other names are device paths.
    static std::string DevicePath(const std::string &name);
    // n of a name "COMn" (or "comn"), 1 or more; 0 for any other name.
    static int PortNumber(const std::string &name);

private:
    // A descriptor, or the value of the port's handle; -1 is none on both.
    static constexpr intptr_t kClosed = -1;

    bool SetModemLine(bool dtr, bool on, Error &error);

    intptr_t port_ = kClosed;
};

}  // namespace qbx::platform
