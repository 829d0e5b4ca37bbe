#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qbx::platform {
namespace {

speed_t Speed(int baud) {
    switch (baud) {
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return 0;
    }
}

int Fd(intptr_t port) { return static_cast<int>(port); }

}  // namespace

SerialPort::~SerialPort() { Close(); }

std::string SerialPort::DevicePath(const std::string &name) {
    int number = PortNumber(name);
    return number ? "/dev/ttyS" + std::to_string(number - 1) : name;
}

bool SerialPort::Open(const std::string &path, int baud, Parity parity, Error &error) {
    Close();
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoError("open", errno);
        return false;
    }
    // Not shared: a second open of the port fails while we hold it.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        // Not every device knows it; the port is still usable.
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        error = ErrnoError("tcgetattr", errno);
        ::close(fd);
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | PARMRK | IGNPAR | ISTRIP);
    if (parity == Parity::Even) {
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t speed = Speed(baud);
    if (speed) {
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = ErrnoError("tcsetattr", errno);
        ::close(fd);
        return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    port_ = fd;
    return true;
}

void SerialPort::Close() {
    if (port_ != kClosed) {
        int fd = static_cast<int>(port_);
        ::ioctl(fd, TIOCNXCL);  // the next open (by anyone) may take the port
        ::close(fd);
        port_ = kClosed;
    }
}

bool SerialPort::SetBaudRate(int baud) {
    speed_t speed = Speed(baud);
    termios tio{};
    if (port_ == kClosed || !speed || ::tcgetattr(Fd(port_), &tio) != 0) {
        return false;
    }
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    return ::tcsetattr(Fd(port_), TCSADRAIN, &tio) == 0;
}

bool SerialPort::SetModemLine(bool dtr, bool on, Error &error) {
    if (port_ == kClosed) {
        error = Failure("ioctl", EBADF, "port not open");
        return false;
    }
    int line = dtr ? TIOCM_DTR : TIOCM_RTS;
    if (::ioctl(static_cast<int>(port_), on ? TIOCMBIS : TIOCMBIC, &line) != 0) {
        error = ErrnoError("ioctl", errno);
        return false;
    }
    return true;
}

void SerialPort::PurgeInput() {
    if (port_ != kClosed) {
        ::tcflush(Fd(port_), TCIFLUSH);
    }
}

void SerialPort::PurgeOutput() {
    if (port_ != kClosed) {
        ::tcflush(Fd(port_), TCOFLUSH);
    }
}

bool SerialPort::WriteByte(unsigned char byte) {
    if (port_ == kClosed) {
        return false;
    }
    for (;;) {
        ssize_t n = ::write(Fd(port_), &byte, 1);
        if (n == 1) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{Fd(port_), POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) {
                return false;
            }
            continue;
        }
        return false;
    }
}

int SerialPort::ReadByte(int timeoutMs) {
    if (port_ == kClosed) {
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = ::read(Fd(port_), &byte, 1);
        if (n == 1) {
            return byte;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return -1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return -1;
        }
        pollfd p{Fd(port_), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
        if (ready > 0 && (p.revents & (POLLERR | POLLNVAL))) {
            return -1;
        }
        if (ready > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
            return -1;  // the other end is gone (a pseudo-terminal whose master closed)
        }
    }
}

}  // namespace qbx::platform
