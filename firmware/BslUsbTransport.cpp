#include "firmware/BslUsbTransport.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "diag/Trace.h"
#include "firmware/BslTrace.h"
#include "link/Hid.h"

namespace qbx::firmware {
namespace {

constexpr int kMaxInterfaces = 128;
// More than a loader ever sends unasked: a device that keeps sending is not
// drained forever.
constexpr int kMaxStaleReports = 64;

// The paths of the matching devices, in the order the system lists them.
std::vector<std::string> MatchingPaths(int vendorId, int productId) {
    std::vector<std::string> paths;
    link::HidDeviceEntry *list = link::hid_list_all_devices(0, 0);
    int index = 0;
    for (link::HidDeviceEntry *entry = list; entry && index < kMaxInterfaces; entry = entry->next, ++index) {
        if (entry->vendorId == vendorId && entry->productId == productId) {
            paths.push_back(entry->path);
        }
    }
    link::hid_free_list(list);
    return paths;
}

// Whether the device at path is still there with these ids.
bool Present(const std::string &path, int vendorId, int productId) {
    link::HidDeviceEntry *list = link::hid_list_all_devices(0, 0);
    bool found = false;
    for (link::HidDeviceEntry *entry = list; entry && !found; entry = entry->next) {
        found = entry->path == path && entry->vendorId == vendorId && entry->productId == productId;
    }
    link::hid_free_list(list);
    return found;
}

bool ReadValue(const std::string &part, const char *key, int &value) {
    size_t at = part.find(key);
    if (at == std::string::npos) {
        return false;
    }
    unsigned int parsed = 0;
    if (std::sscanf(part.c_str() + at + std::strlen(key), "%x", &parsed) == 1) {
        value = static_cast<int>(parsed);
    }
    return true;
}

}  // namespace

UsbParameters ParseUsbParameters(const char *text) {
    UsbParameters parameters;
    std::string all = text ? text : "";
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        std::string part = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!ReadValue(part, "DEVICEINDEX=", parameters.deviceIndex) &&
            !ReadValue(part, "VID=", parameters.vendorId)) {
            ReadValue(part, "PID=", parameters.productId);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return parameters;
}

std::vector<std::string> UsbDevicePaths(int vendorId, int productId) { return MatchingPaths(vendorId, productId); }

int CountUsbDevices(int vendorId, int productId) {
    return static_cast<int>(MatchingPaths(vendorId, productId).size());
}

BslUsbTransport::~BslUsbTransport() { Close(); }

int BslUsbTransport::Open(const char *text) {
    UsbParameters parameters = ParseUsbParameters(text);
    if (device_) {
        if (Present(device_->path, openVendorId_, openProductId_)) {
            return 3;
        }
        // The device restarted as something else: what is open is gone.
        Close();
    }
    std::vector<std::string> paths = MatchingPaths(parameters.vendorId, parameters.productId);
    if (parameters.deviceIndex < 0 || parameters.deviceIndex >= static_cast<int>(paths.size())) {
        return 1;
    }
    const std::string &path = paths[static_cast<size_t>(parameters.deviceIndex)];
    if (link::hid_path_held(path)) {
        return 3;  // a connection of this library holds it
    }
    platform::Error error;
    device_ = link::hid_open_path(path, &error);
    if (!device_) {
        QBX_TRACE("BSL USB device %s: %s", path.c_str(), error.text.c_str());
        return link::hid_error_is_in_use(error) ? 3 : 1;
    }
    receiveFailed_ = false;
    openVendorId_ = parameters.vendorId;
    openProductId_ = parameters.productId;
    return 0;
}

int BslUsbTransport::Close() {
    if (!device_) {
        return kUsbNotOpen;
    }
    link::hid_close(device_);
    device_ = nullptr;
    return 0;
}

int BslUsbTransport::Send(const BslFrame &frame) {
    uint8_t report[kUsbReportLength];
    std::memset(report, kUsbFiller, sizeof report);
    report[0] = kUsbReportId;
    int size = frame.size < 0 ? 0 : frame.size;
    if (size > FrameCapacity()) {
        size = FrameCapacity();  // the engine builds no larger frame
    }
    report[1] = static_cast<uint8_t>(size);
    std::memcpy(report + 2, frame.bytes, static_cast<size_t>(size));
    if (trace_) {
        for (int i = 1; i < kUsbReportLength; ++i) {
            BslPrint("{%2.2x} ", report[i]);
        }
    }
    DiscardWaitingReports();
    if (device_ && link::hid_write_report(device_, report, sizeof report, kUsbWriteWaitMs) < 0) {
        QBX_TRACE("BSL USB write failed");
    }
    return 0;
}

void BslUsbTransport::DiscardWaitingReports() {
    // A reply that came after its command's read gave up would otherwise be
    // taken as the reply of this command, and every later one would be off
    // by one.
    uint8_t stale[kUsbReportLength];
    for (int n = 0; device_ && n < kMaxStaleReports && link::hid_read_timeout(device_, stale, sizeof stale, 0) > 0;
         ++n) {
        QBX_TRACE("BSL USB: a late reply discarded (%02X %02X %02X)", stale[0], stale[1], stale[2]);
    }
}

int BslUsbTransport::Receive(BslFrame &reply) {
    receiveFailed_ = true;
    if (!device_) {
        reply.size = kUsbNotOpen;
        return 0;
    }
    uint8_t report[kUsbReportLength] = {};
    int n = link::hid_read_timeout(device_, report, sizeof report, kUsbReadWaitMs);
    if (n == 0) {
        reply.size = kUsbReadTimeout;
        return 0;
    }
    // A length beyond what the report carries is a broken report.
    if (n < 2 || report[1] > n - 2) {
        reply.size = kUsbReadFailed;
        return 0;
    }
    if (trace_) {
        BslPrint("\n--------------------------------\n");
        for (int i = 0; i < kUsbReportLength; ++i) {
            BslPrint("[%2.2x] ", report[i]);
        }
    }
    reply.size = report[1];
    std::memcpy(reply.bytes, report + 2, report[1]);
    receiveFailed_ = false;
    return 0;
}

}  // namespace qbx::firmware
