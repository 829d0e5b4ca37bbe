// A serial port on termios: raw 8-bit line, parity, modem lines, purge, and
// byte reads that wait on the descriptor with a time limit.
#pragma once

#include <string>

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
    bool Open(const std::string &path, int baud, Parity parity, std::string &error);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // false when the rate is not one the port knows.
    bool SetBaudRate(int baud);
    // Modem lines; false (with error) where the device has none, as a
    // pseudo-terminal.
    bool SetDtr(bool on, std::string &error);
    bool SetRts(bool on, std::string &error);
    void PurgeInput();
    void PurgeOutput();
    bool WriteByte(unsigned char byte);
    // The byte, or -1 when none arrived within timeoutMs.
    int ReadByte(int timeoutMs);
    int Descriptor() const { return fd_; }

    // "COMn" is "/dev/ttyS<n-1>"; other names are device paths.
    static std::string DevicePath(const std::string &name);

private:
    bool SetModemLine(int line, bool on, std::string &error);

    int fd_ = -1;
};

}  // namespace qbx::platform
