/*
 * Reads the number out of COM port names and maps both modem-line setters to SetModemLine, whose
 * first argument picks DTR (true) or RTS (false).
 */
#include "platform/SerialPort.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qbx::platform {

int SerialPort::PortNumber(const std::string &name) {
    // Leaves one to four digits, which always fit an int: "COM12" gives 12, "COM12345" gives 0.
    if (name.size() <= 3 || name.size() >= 8 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "com") != 0)) {
        return 0;
    }
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return 0;
        }
    }
    return std::max(std::atoi(name.c_str() + 3), 0);
}

bool SerialPort::SetDtr(bool on, Error &error) { return SetModemLine(true, on, error); }

bool SerialPort::SetRts(bool on, Error &error) { return SetModemLine(false, on, error); }

}  // namespace qbx::platform
