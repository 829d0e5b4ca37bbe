// Real adapters on hidraw: hidapi lists them (from sysfs); the backend owns
// the open node and reads and writes it itself, so that a wait sleeps in
// poll() until a report, its time limit or a cancel.
#include <fcntl.h>
#include <hidapi.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/HidBackend.h"
#include "platform/HidrawWatch.h"

namespace qbx::platform {
namespace {

// An exclusive advisory lock on the device node stands in for the exclusive
// open of other systems: a process that holds an adapter keeps the others off
// it, and they do not list it. Returns the locked descriptor, -1 when another
// process holds the lock, -2 when the node cannot be opened to lock it (the
// device is then used unlocked).
int LockDevice(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return -2;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string ErrorText(int number) {
    char buffer[128];
    // The GNU strerror_r returns its text, which need not be in buffer.
    return strerror_r(number, buffer, sizeof buffer);
}

using Clock = std::chrono::steady_clock;

// The milliseconds left until deadline for poll(): -1 without a deadline.
int Remaining(Clock::time_point deadline, bool limited) {
    if (!limited) {
        return -1;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class HidrawConnection final : public HidConnection {
public:
    HidrawConnection(int fd, int wakeFd, int lockFd) : fd_(fd), wakeFd_(wakeFd), lockFd_(lockFd) {}
    ~HidrawConnection() override {
        ::close(fd_);
        ::close(wakeFd_);
        if (lockFd_ >= 0) {
            ::close(lockFd_);
        }
    }

    // The poll bounds the time the node refuses a report. hidraw itself
    // always takes one and returns once it has gone out, so there the
    // kernel's USB transfer timeout bounds a write the device does not take.
    int Write(const uint8_t *report, size_t length, int timeoutMs) override {
        bool limited = timeoutMs >= 0;
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
        size_t done = 0;
        while (done < length) {
            int ready = Wait(POLLOUT, Remaining(deadline, limited));
            if (ready == 0) {
                return Fail(ETIMEDOUT);
            }
            if (ready < 0) {
                return -1;
            }
            ssize_t n = ::write(fd_, report + done, length - done);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    continue;
                }
                return Fail(errno);
            }
            done += static_cast<size_t>(n);
        }
        return static_cast<int>(done);
    }

    int Read(uint8_t *buffer, size_t length, int timeoutMs) override {
        bool limited = timeoutMs >= 0;
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
        for (;;) {
            int ready = Wait(POLLIN, Remaining(deadline, limited));
            if (ready == 0) {
                return 0;
            }
            if (ready < 0) {
                return -1;
            }
            ssize_t n = ::read(fd_, buffer, length);
            if (n > 0) {
                return static_cast<int>(n);
            }
            if (n == 0) {
                return Fail(ENODEV);  // end of file: the device has gone
            }
            if (errno != EAGAIN && errno != EINTR) {
                return Fail(errno);
            }
        }
    }

    void Cancel() override {
        uint64_t one = 1;
        // The count stays set: every later wait ends at once too.
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

    size_t InputReportLength() const override { return 64; }

    std::string LastError() const override {
        std::lock_guard lock(mutex_);
        return lastError_;
    }
    int LastErrorNumber() const override { return lastNumber_.load(); }

private:
    // 1 when the node is ready for events, 0 at the time limit, -1 with the
    // failure recorded (cancelled, unplugged, or poll failed).
    int Wait(short events, int timeoutMs) {
        pollfd fds[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
        for (;;) {
            int rc = ::poll(fds, 2, timeoutMs);
            if (rc < 0 && errno == EINTR) {
                continue;  // the time limit starts again: a signal is rare
            }
            if (rc < 0) {
                return Fail(errno);
            }
            if (rc == 0) {
                return 0;
            }
            if (fds[1].revents) {
                return Fail(ECANCELED);
            }
            if (fds[0].revents & events) {
                return 1;  // data first: what the device sent before it went is still read
            }
            // POLLHUP, POLLERR, POLLNVAL: the device has gone.
            return Fail(ENODEV);
        }
    }

    int Fail(int number) {
        std::lock_guard lock(mutex_);
        lastNumber_ = number;
        lastError_ =
            number == ETIMEDOUT ? "The device did not take the report within the wait limit." : ErrorText(number);
        return -1;
    }

    const int fd_;
    const int wakeFd_;
    const int lockFd_;
    mutable std::mutex mutex_;
    std::string lastError_;
    std::atomic<int> lastNumber_{0};
};

class HidapiBackend final : public HidBackend {
public:
    const char *Name() const override { return "hidraw"; }
    std::unique_ptr<HidDeviceWatch> Watch() override { return MakeHidrawWatch(); }

    std::vector<HidDeviceInfo> Enumerate() override {
        std::vector<HidDeviceInfo> result;
        if (!Init()) {
            return result;
        }
        // hidapi keeps process-wide state while it lists.
        std::lock_guard lock(mutex_);
        hid_device_info *list = hid_enumerate(0, 0);
        for (hid_device_info *entry = list; entry; entry = entry->next) {
            // hidapi gives one entry per top-level usage of a node: the
            // node is listed once, with its first.
            bool seen = false;
            for (const HidDeviceInfo &listed : result) {
                seen = seen || (entry->path && listed.path == entry->path);
            }
            if (seen) {
                continue;
            }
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
        int lockFd = LockDevice(path);
        if (lockFd == -1) {
            error = "The adapter is in use by another process.";
            return nullptr;
        }
        auto fail = [&](int number) -> std::unique_ptr<HidConnection> {
            if (lockFd >= 0) {
                ::close(lockFd);
            }
            error = ErrorText(number);
            return nullptr;
        };
        // A device node never becomes the client's controlling terminal.
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            return fail(errno);
        }
        // Only a HID device answers for its report descriptor.
        int descriptorSize = 0;
        if (::ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) < 0) {
            int number = errno;
            ::close(fd);
            return fail(number);
        }
        int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            int number = errno;
            ::close(fd);
            return fail(number);
        }
        return std::make_unique<HidrawConnection>(fd, wakeFd, lockFd);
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

}  // namespace

HidBackend &SystemHidBackend() {
    static HidapiBackend backend;
    return backend;
}
}  // namespace qbx::platform
