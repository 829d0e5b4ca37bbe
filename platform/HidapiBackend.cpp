// Real adapters through hidapi on hidraw.
#include <fcntl.h>
#include <hidapi.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/HidBackend.h"

namespace qbx::platform {
namespace {

// An exclusive advisory lock on the device node stands in for the exclusive
// open of other systems: a process that holds an adapter keeps the others off
// it, and they do not list it. Returns the locked descriptor, -1 when another
// process holds the lock, -2 when the node cannot be opened to lock it (the
// device is then used unlocked).
int LockDevice(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -2;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string Narrow(const wchar_t *text) {
    std::string out;
    for (; text && *text; ++text) {
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return out;
}

class HidapiConnection final : public HidConnection {
public:
    HidapiConnection(hid_device *device, int lockFd) : device_(device), lockFd_(lockFd) {}
    ~HidapiConnection() override {
        hid_close(device_);
        if (lockFd_ >= 0) {
            ::close(lockFd_);
        }
    }

    int Write(const uint8_t *report, size_t length, int /*timeoutMs*/) override {
        int n = hid_write(device_, report, length);
        if (n < 0) {
            Remember();
        }
        return n;
    }

    int Read(uint8_t *buffer, size_t length, int timeoutMs) override {
        if (cancelled_) {
            return -1;
        }
        // hidraw queues reports in the kernel, so a timeout loses nothing.
        int n = hid_read_timeout(device_, buffer, length, timeoutMs < 0 ? -1 : timeoutMs);
        if (n < 0) {
            Remember();
        }
        return n;
    }

    void Cancel() override { cancelled_ = true; }
    size_t InputReportLength() const override { return 64; }

    std::string LastError() const override {
        std::lock_guard lock(mutex_);
        return lastError_;
    }

private:
    void Remember() {
        std::lock_guard lock(mutex_);
        lastError_ = Narrow(hid_error(device_));
    }

    hid_device *device_;
    int lockFd_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    std::string lastError_;
};

class HidapiBackend final : public HidBackend {
public:
    const char *Name() const override { return "hidraw"; }

    std::vector<HidDeviceInfo> Enumerate() override {
        std::vector<HidDeviceInfo> result;
        if (!Init()) {
            return result;
        }
        // hidapi keeps process-wide state while it lists and opens.
        std::lock_guard lock(mutex_);
        hid_device_info *list = hid_enumerate(0, 0);
        for (hid_device_info *entry = list; entry; entry = entry->next) {
            // Only the adapter's own nodes are probed; other devices are
            // listed as they are.
            if (entry->path && entry->vendor_id == 0x2047) {
                int fd = LockDevice(entry->path);
                if (fd == -1) {
                    continue;  // held by another process
                }
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            HidDeviceInfo info;
            info.path = entry->path ? entry->path : "";
            info.vendorId = entry->vendor_id;
            info.productId = entry->product_id;
            info.releaseNumber = entry->release_number;
            info.hasSerialNumber = entry->serial_number && entry->serial_number[0];
            if (info.hasSerialNumber) {
                info.serialNumber = entry->serial_number;
            }
            if (entry->manufacturer_string) {
                info.manufacturer = entry->manufacturer_string;
            }
            if (entry->product_string) {
                info.product = entry->product_string;
            }
            info.usagePage = entry->usage_page;
            info.usage = entry->usage;
            result.push_back(std::move(info));
        }
        hid_free_enumeration(list);
        return result;
    }

    bool OwnsPath(const std::string &path) const override { return path.rfind("/dev/", 0) == 0; }

    std::unique_ptr<HidConnection> Open(const std::string &path, std::string &error) override {
        if (!Init()) {
            error = "HID support could not be initialised";
            return nullptr;
        }
        int lockFd = LockDevice(path);
        if (lockFd == -1) {
            error = "The adapter is in use by another process.";
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        hid_device *device = hid_open_path(path.c_str());
        if (!device) {
            if (lockFd >= 0) {
                ::close(lockFd);
            }
            error = Narrow(hid_error(nullptr));
            if (error.empty()) {
                error = std::strerror(errno);
            }
            return nullptr;
        }
        return std::make_unique<HidapiConnection>(device, lockFd);
    }

private:
    bool Init() {
        std::call_once(once_, [this] { ok_ = hid_init() == 0; });
        return ok_;
    }

    std::once_flag once_;
    bool ok_ = false;
    std::mutex mutex_;
};

struct Registrar {
    Registrar() {
        static HidapiBackend backend;
        RegisterHidBackend(&backend, 0);
    }
} registrar;

}  // namespace
}  // namespace qbx::platform
