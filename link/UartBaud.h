// The adapter's UART baud-rate codes, known to both ends of the link.
#pragma once

namespace qbx::link {

// Code 99 is not a rate: it switches the adapter's receiver off.
constexpr int kUartReceiverOff = 99;
constexpr int kUartBaudCodes = 12;

// Baud rate of a rate code 0 to 11; 0 for any other code.
constexpr int UartBaudRate(int code) {
    constexpr int rates[kUartBaudCodes] = {9600, 19200, 38400, 57600, 115200, 230400,
                                           300,  320,   600,   1200,  2400,   4800};
    return code >= 0 && code < kUartBaudCodes ? rates[code] : 0;
}

}  // namespace qbx::link
