// HID device access: listing, opening, report writes and reads with a wait
// limit. Plain functions over two records, written once over the platform's
// HID backends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/HidBackend.h"
#include "platform/Mutex.h"

namespace qbx::link {

struct HidDevice {
    std::unique_ptr<platform::HidConnection> connection;
    std::string path;
    // Read by the receiver thread, set by callers.
    std::atomic<int> blocking{1};
    std::atomic<int> waitMs{250};
    int inputReportLength = 0;
    platform::Mutex errorMutex;                         // the writer and the reader both record errors
    std::wstring lastErrorText GUARDED_BY(errorMutex);  // cut at the first carriage return
};

struct HidDeviceEntry {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    wchar_t *serialNumber = nullptr;  // may be null
    uint16_t releaseNumber = 0;
    wchar_t *manufacturer = nullptr;
    wchar_t *product = nullptr;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    int interfaceNumber = -1;
    HidDeviceEntry *next = nullptr;
};

int hid_init();
int hid_exit();
// Vendor and product 0 and 0 match every device. Devices held open by this
// library or by another process are not listed.
HidDeviceEntry *hid_list_devices(uint16_t vendorId, uint16_t productId);
void hid_free_list(HidDeviceEntry *list);
// The same with the devices held open (as the system lists them):
// hid_path_held tells those this library holds.
HidDeviceEntry *hid_list_all_devices(uint16_t vendorId, uint16_t productId);
bool hid_path_held(const std::string &path);
// Whether an open failed because another process holds the device.
bool hid_error_is_in_use(const platform::Error &error);
HidDevice *hid_open(uint16_t vendorId, uint16_t productId, const wchar_t *serialNumber);
HidDevice *hid_open_path(const std::string &path);
// error (when not null) gets the reason of a failure.
HidDevice *hid_open_path(const std::string &path, platform::Error *error);
int hid_write(HidDevice *device, const uint8_t *data, size_t length);
// One whole output report as given (report ID first), within milliseconds.
int hid_write_report(HidDevice *device, const uint8_t *report, size_t length, int milliseconds);
int hid_read_timeout(HidDevice *device, uint8_t *data, size_t length, int milliseconds);
int hid_read_report(HidDevice *device, uint8_t *data, size_t length);
int hid_set_blocking_mode(HidDevice *device, int nonblocking);
int hid_set_wait(HidDevice *device, int milliseconds);
// Ends a read that waits on another thread (used before hid_close).
void hid_cancel(HidDevice *device);
int hid_close(HidDevice *device);

// The number after "&mi_" in a path, -1 when there is none.
int InterfaceNumberFromPath(const std::string &path);

}  // namespace qbx::link
