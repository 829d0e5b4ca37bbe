#include "link/Hid.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>

#include "diag/Trace.h"
#include "link/HidBackends.h"
#include "link/LinkState.h"
#include "platform/Mutex.h"

namespace qbx::link {
namespace {

HeldPaths &Held() { return TheLinkState().held; }

bool IsHeld(const std::string &path) {
    platform::MutexLock lock(Held().mutex);
    return Held().paths.count(path) > 0;
}

void Hold(const std::string &path) {
    platform::MutexLock lock(Held().mutex);
    Held().paths.insert(path);
}

void Release(const std::string &path) {
    platform::MutexLock lock(Held().mutex);
    auto it = Held().paths.find(path);
    if (it != Held().paths.end()) {
        Held().paths.erase(it);
    }
}

wchar_t *Duplicate(const std::wstring &text) {
    // The system's string reads take at most 511 characters and a terminator.
    size_t n = text.size() < 511 ? text.size() : 511;
    auto *copy = new wchar_t[n + 1];
    std::wmemcpy(copy, text.data(), n);
    copy[n] = 0;
    return copy;
}

// operation: the HID layer's name for the step that failed, as its trace
// lines show it.
void RecordError(HidDevice *device, const char *operation, const platform::Error &error) {
    std::string message = error.text.substr(0, error.text.find('\r'));
    {
        platform::MutexLock lock(device->errorMutex);
        device->lastErrorText.assign(message.begin(), message.end());
    }
    diag::HidTrace("%s: %s", operation, message.c_str());
}

platform::HidBackend *BackendFor(const std::string &path) {
    for (platform::HidBackend *backend : HidBackends()) {
        if (backend->OwnsPath(path)) {
            return backend;
        }
    }
    return nullptr;
}

}  // namespace

int hid_init() { return HidBackends().empty() ? -1 : 0; }

int hid_exit() { return 0; }

int InterfaceNumberFromPath(const std::string &path) {
    size_t at = path.find("&mi_");
    if (at == std::string::npos) {
        return -1;
    }
    size_t pos = at + 4;
    int value = 0;
    int digits = 0;
    for (; pos < path.size() && std::isxdigit(static_cast<unsigned char>(path[pos])); ++pos, ++digits) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(path[pos])));
        int digit = c <= '9' ? c - '0' : c - 'a' + 10;
        // The path is the device's text (a serial number may carry "&mi_"):
        // a number too large for an interface is no interface number.
        if (value > (INT_MAX - digit) / 16) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return digits ? value : -1;
}

namespace {

HidDeviceEntry *ListDevices(uint16_t vendorId, uint16_t productId, bool includeHeld) {
    if (hid_init() < 0) {
        return nullptr;
    }
    HidDeviceEntry *head = nullptr;
    HidDeviceEntry **tail = &head;
    for (platform::HidBackend *backend : HidBackends()) {
        for (const platform::HidDeviceInfo &info : backend->Enumerate()) {
            // Held here or by another process: listed only with the held.
            if (!includeHeld && (info.inUseElsewhere || IsHeld(info.path))) {
                continue;
            }
            bool match =
                (vendorId == 0 && productId == 0) || (info.vendorId == vendorId && info.productId == productId);
            if (!match) {
                continue;
            }
            auto *entry = new HidDeviceEntry;
            entry->path = info.path;
            entry->vendorId = info.vendorId;
            entry->productId = info.productId;
            entry->releaseNumber = info.releaseNumber;
            entry->usagePage = info.usagePage;
            entry->usage = info.usage;
            if (info.hasSerialNumber) {
                entry->serialNumber = Duplicate(info.serialNumber);
            }
            if (!info.manufacturer.empty()) {
                entry->manufacturer = Duplicate(info.manufacturer);
            }
            if (!info.product.empty()) {
                entry->product = Duplicate(info.product);
            }
            entry->interfaceNumber = InterfaceNumberFromPath(info.path);
            *tail = entry;
            tail = &entry->next;
        }
    }
    return head;
}

}  // namespace

HidDeviceEntry *hid_list_devices(uint16_t vendorId, uint16_t productId) {
    return ListDevices(vendorId, productId, false);
}

HidDeviceEntry *hid_list_all_devices(uint16_t vendorId, uint16_t productId) {
    return ListDevices(vendorId, productId, true);
}

bool hid_path_held(const std::string &path) { return IsHeld(path); }

bool hid_error_is_in_use(const platform::Error &error) { return error.number == EBUSY; }

void hid_free_list(HidDeviceEntry *list) {
    while (list) {
        HidDeviceEntry *next = list->next;
        delete[] list->serialNumber;
        delete[] list->manufacturer;
        delete[] list->product;
        delete list;
        list = next;
    }
}

HidDevice *hid_open(uint16_t vendorId, uint16_t productId, const wchar_t *serialNumber) {
    std::string narrow;
    for (const wchar_t *p = serialNumber; p && *p; ++p) {
        narrow.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    }
    diag::HidTrace("hid_open VID=%d PID=%d S/N=%s", vendorId, productId, narrow.c_str());
    HidDeviceEntry *list = hid_list_devices(vendorId, productId);
    HidDevice *device = nullptr;
    for (HidDeviceEntry *entry = list; entry; entry = entry->next) {
        if (entry->vendorId != vendorId || entry->productId != productId) {
            continue;
        }
        if (serialNumber && entry->serialNumber && std::wcscmp(serialNumber, entry->serialNumber) != 0) {
            continue;
        }
        device = hid_open_path(entry->path);
        break;
    }
    hid_free_list(list);
    return device;
}

HidDevice *hid_open_path(const std::string &path) { return hid_open_path(path, nullptr); }

HidDevice *hid_open_path(const std::string &path, platform::Error *openError) {
    diag::HidDebugDisable();
    diag::HidTrace("hid_open_path %s", path.c_str());
    if (hid_init() < 0) {
        return nullptr;
    }
    platform::HidBackend *backend = BackendFor(path);
    if (!backend) {
        return nullptr;
    }
    diag::HidTrace("open_device %s", path.c_str());
    platform::Error error;
    auto connection = backend->Open(path, error);
    if (!connection) {
        diag::HidTrace("CreateFile: %s", error.text.c_str());
        if (openError) {
            *openError = error;
        }
        return nullptr;
    }
    auto *device = new HidDevice;
    device->inputReportLength = static_cast<int>(connection->InputReportLength());
    device->connection = std::move(connection);
    device->path = path;
    Hold(path);
    return device;
}

int hid_write(HidDevice *device, const uint8_t *data, size_t length) {
    if (!device) {
        return -1;
    }
    diag::HidTrace("hid_write");
    uint8_t report[64] = {};
    report[0] = 0x3F;
    report[1] = static_cast<uint8_t>(length);
    std::memcpy(report + 2, data, length < 62 ? length : 62);
    platform::Error error;
    int n = device->connection->Write(report, sizeof report, device->waitMs, error);
    if (n < 0) {
        RecordError(device, "WriteFile", error);
        return -1;
    }
    return n;
}

int hid_write_report(HidDevice *device, const uint8_t *report, size_t length, int milliseconds) {
    if (!device) {
        return -1;
    }
    platform::Error error;
    int n = device->connection->Write(report, length, milliseconds, error);
    if (n < 0) {
        RecordError(device, "WriteFile", error);
        return -1;
    }
    return n;
}

int hid_read_timeout(HidDevice *device, uint8_t *data, size_t length, int milliseconds) {
    if (!device) {
        return -1;
    }
    diag::HidTrace("hid_read_timeout");
    uint8_t buffer[256];
    // One report at a time: the read asks for the device's report length.
    size_t want = device->inputReportLength > 0 ? static_cast<size_t>(device->inputReportLength) : 64;
    if (want > sizeof buffer) {
        want = sizeof buffer;
    }
    platform::Error error;
    int n = device->connection->Read(buffer, want, milliseconds, error);
    if (n < 0) {
        if (error.number == ECANCELED) {
            return -1;  // the device is being closed: not an error
        }
        diag::SystemDebugOut("hid_api: GetOverlappedResult error %d", error.number);
        RecordError(device, "GetOverlappedResult", error);
        return -1;
    }
    if (n == 0) {
        return 0;
    }
    const uint8_t *from = buffer;
    // A device without report IDs delivers a leading 0.
    if (buffer[0] == 0) {
        ++from;
        --n;
    }
    size_t count = static_cast<size_t>(n) < length ? static_cast<size_t>(n) : length;
    std::memcpy(data, from, count);
    return static_cast<int>(count);
}

int hid_read_report(HidDevice *device, uint8_t *data, size_t length) {
    if (!device) {
        return -1;
    }
    return hid_read_timeout(device, data, length, device->blocking.load() ? -1 : device->waitMs.load());
}

int hid_set_blocking_mode(HidDevice *device, int nonblocking) {
    if (device) {
        device->blocking = !nonblocking;
    }
    return 0;
}

int hid_set_wait(HidDevice *device, int milliseconds) {
    if (!device) {
        return 0;
    }
    return device->waitMs.exchange(milliseconds);
}

void hid_cancel(HidDevice *device) {
    if (device) {
        device->connection->Cancel();
    }
}

int hid_close(HidDevice *device) {
    if (!device) {
        return 0;
    }
    diag::HidTrace("hid_close");
    diag::HidDebugFlush();
    device->connection->Cancel();
    Release(device->path);
    delete device;
    return 0;
}

}  // namespace qbx::link
