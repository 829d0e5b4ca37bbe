#include "diag/StatusText.h"

#include <cstdio>

namespace qbx::diag {
namespace {

struct StatusEntry {
    int code;
    const char *text;
};

constexpr StatusEntry kStatusTexts[] = {
    {0, "No error"},
    {-1, "Receiver overflowed"},
    {-2, "Receive buffer is empty"},
    {-3, "Transmit buffer is full"},
    {-4, "Transmit is stalled"},
    {-5, "Transmit failed"},
    {-6, "Failed to open communications port"},
    {-7, "Communications port is not open"},
    {-8, "Communications port is open"},
    {-9, "Receive timeout"},
    {-10, "Communications port read error"},
    {-11, "Communications port write error"},
    {-12, "Communications device not found"},
    {-13, "Communications CRC failed"},
    {-20, "Invalid port"},
    {-21, "Address is out of accepted range"},
    {-22, "Invalid function code"},
    {-23, "Invalid packet size"},
    {-24, "Invalid handle"},
    {-25, "Operation failed"},
    {-26, "Parameter is out of range"},
    {-27, "Packet is out of sequence"},
    {-28, "Invalid packet header"},
    {-29, "Function not implemented"},
    {-30, "Too much data"},
    {-31, "Invalid device"},
    {-32, "Unsupported firmware version"},
    {-33, "Buffer is too small"},
    {-34, "No data available"},
    {-35, "Resource conflict"},
    {-36, "EVM is required for external power"},
    {-37, "Command is busy"},
    {-38, "Adjustable power supply failure"},
    {-39, "Not enabled"},
    {-40, "I2C initialization failed"},
    {-41, "I2C read error"},
    {-42, "I2C write error"},
    {-43, "I2C busy (transfer is pending)"},
    {-44, "Address not acknowledged (NAK)"},
    {-45, "Data not acknowledged (NAK)"},
    {-46, "Read timeout"},
    {-47, "Read data timeout"},
    {-48, "Timeout waiting for read complete"},
    {-49, "Write timeout"},
    {-50, "Write data timeout"},
    {-51, "Timeout waiting for write complete"},
    {-52, "I2C not in Master mode"},
    {-53, "I2C arbitration lost"},
    {-54, "I2C pullups require 3.3V power"},
    {-60, "SPI initialization failed"},
    {-61, "SPI write/read error"},
    {-70, "Data write error"},
    {-71, "Data read error"},
    {-72, "Operation timeout"},
    {-73, "Data CRC failed"},
};

}  // namespace

const char *LookupStatusText(int code) {
    if (code > 0) {
        return "Success";
    }
    for (const StatusEntry &entry : kStatusTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

const char *StatusText(int code) {
    // Per thread, so that concurrent traces never share a half-written text.
    thread_local char buffer[64];
    const char *text = LookupStatusText(code);
    if (text) {
        std::snprintf(buffer, sizeof buffer, "%s", text);
    } else {
        std::snprintf(buffer, sizeof buffer, "Unexpected error code %d", code);
    }
    return buffer;
}

}  // namespace qbx::diag
