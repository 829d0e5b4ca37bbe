// Real adapters on hidraw: hidapi lists them (from sysfs); the backend owns
// the open node and reads and writes it itself, so that a wait sleeps in
// poll() until a report, its time limit or a cancel. Each open node has a
// writer thread of its own, so that a write the kernel holds (an adapter
// that does not take reports) cannot hold the caller past its limit.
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
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/HidError.h"
#include "platform/HidrawWatch.h"
#include "platform/Mutex.h"

namespace qbx::platform {
namespace {

// An exclusive advisory lock on the device node stands in for the exclusive
// open of other systems: a process that holds an adapter keeps the others off
// it. Returns the locked descriptor, -1 when the lock is held (by another
// process, or by another node of this one), -2 when the node cannot be opened
// to lock it (the device is then used unlocked).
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

// The nodes this process holds open, for as long as it holds them (a node
// stays held while its writer finishes a write the kernel holds). Their lock
// is this process's own: a probe of it would take them for another's. Never
// destroyed, as a writer may let its node go while the process ends.
class HeldNodes {
public:
    static HeldNodes &Instance() {
        static auto *nodes = new HeldNodes;
        return *nodes;
    }
    void Add(const std::string &path) {
        MutexLock lock(mutex_);
        paths_.insert(path);
    }
    void Remove(const std::string &path) {
        MutexLock lock(mutex_);
        auto it = paths_.find(path);
        if (it != paths_.end()) {
            paths_.erase(it);
        }
    }
    bool Contains(const std::string &path) const {
        MutexLock lock(mutex_);
        return paths_.count(path) > 0;
    }

private:
    mutable Mutex mutex_;
    std::multiset<std::string> paths_ GUARDED_BY(mutex_);
};

using Clock = std::chrono::steady_clock;

// The milliseconds left until deadline for poll(): -1 without a deadline.
int Remaining(Clock::time_point deadline, bool limited) {
    if (!limited) {
        return -1;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// What a connection shares with its writer thread. The writer may outlive
// the connection by one write that the kernel still holds: the node closes
// when both have let it go.
struct HidrawNode {
    HidrawNode(std::string path, int fd, int wakeFd, int lockFd)
        : path(std::move(path)), fd(fd), wakeFd(wakeFd), lockFd(lockFd) {
        HeldNodes::Instance().Add(this->path);
    }
    ~HidrawNode() {
        ::close(fd);
        ::close(wakeFd);
        if (lockFd >= 0) {
            ::close(lockFd);
        }
        HeldNodes::Instance().Remove(path);
    }
    HidrawNode(const HidrawNode &) = delete;
    HidrawNode &operator=(const HidrawNode &) = delete;

    const std::string path;
    const int fd;
    const int wakeFd;  // set by Cancel: every wait on the node ends
    const int lockFd;

    // Guards everything below.
    Mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> report GUARDED_BY(mutex);  // the report handed to the writer
    Clock::time_point deadline GUARDED_BY(mutex);   // until then the writer waits for the node to take it
    bool limited GUARDED_BY(mutex) = false;         // whether deadline holds
    bool handed GUARDED_BY(mutex) = false;          // report waits for the writer
    bool busy GUARDED_BY(mutex) = false;            // handed, or inside the writer's write()
    uint64_t submitted GUARDED_BY(mutex) = 0;       // reports handed to the writer
    uint64_t completed GUARDED_BY(mutex) = 0;       // of them, written or failed
    int result GUARDED_BY(mutex) = 0;               // of the last completed: bytes written or -1
    int resultNumber GUARDED_BY(mutex) = 0;         // its errno when it failed
    bool cancelled GUARDED_BY(mutex) = false;
    bool closing GUARDED_BY(mutex) = false;  // the connection has gone
};

class HidrawConnection final : public HidConnection {
public:
    HidrawConnection(const std::string &path, int fd, int wakeFd, int lockFd)
        : node_(std::make_shared<HidrawNode>(path, fd, wakeFd, lockFd)), writer_(Writer, node_) {}
    // Closes the node at once, unless the kernel still holds a report: then
    // the writer closes it when that write returns.
    ~HidrawConnection() override {
        bool writing;
        {
            MutexLock lock(node_->mutex);
            node_->closing = true;
            writing = node_->busy;
        }
        node_->changed.notify_all();
        if (writing) {
            writer_.detach();  // it holds the node until its write returns
        } else {
            writer_.join();
        }
    }

    // The writer thread writes; the caller waits for it at most timeoutMs.
    // A report the kernel holds longer (hidraw returns from write() only
    // once the report went out or the USB transfer timed out, after 5 s)
    // fails at the limit and the kernel's write finishes behind it; a later
    // report waits for it at most its own limit and then fails too (EBUSY),
    // unsent. A report the node does not take within the limit is not sent.
    int Write(const uint8_t *report, size_t length, int timeoutMs, Error &error) override {
        HidrawNode &node = *node_;
        bool limited = timeoutMs >= 0;
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
        MutexLock lock(node.mutex);
        auto free = [&]() REQUIRES(node.mutex) { return !node.busy || node.cancelled; };
        if (limited) {
            node.changed.wait_until(lock.Native(), deadline, free);
        } else {
            node.changed.wait(lock.Native(), free);
        }
        if (node.cancelled) {
            lock.Unlock();
            return Fail(error, "write", ECANCELED);
        }
        if (node.busy) {
            lock.Unlock();
            return Fail(error, "write", EBUSY);
        }
        node.report.assign(report, report + length);
        node.deadline = deadline;
        node.limited = limited;
        node.handed = true;
        node.busy = true;
        uint64_t ticket = ++node.submitted;
        node.changed.notify_all();
        auto done = [&]() REQUIRES(node.mutex) { return node.completed >= ticket || node.cancelled; };
        if (limited) {
            node.changed.wait_until(lock.Native(), deadline, done);
        } else {
            node.changed.wait(lock.Native(), done);
        }
        if (node.completed >= ticket) {
            int result = node.result;
            int number = node.resultNumber;
            lock.Unlock();
            return result < 0 ? Fail(error, "write", number) : result;
        }
        bool cancelled = node.cancelled;
        lock.Unlock();
        return Fail(error, "write", cancelled ? ECANCELED : ETIMEDOUT);
    }

    int Read(uint8_t *buffer, size_t length, int timeoutMs, Error &error) override {
        bool limited = timeoutMs >= 0;
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
        for (;;) {
            int number = 0;
            int ready = Wait(*node_, POLLIN, Remaining(deadline, limited), number);
            if (ready == 0) {
                return 0;
            }
            if (ready < 0) {
                return Fail(error, "poll", number);
            }
            ssize_t n = ::read(node_->fd, buffer, length);
            if (n > 0) {
                return static_cast<int>(n);
            }
            if (n == 0) {
                return Fail(error, "read", ENODEV);  // end of file: the device has gone
            }
            if (errno != EAGAIN && errno != EINTR) {
                return Fail(error, "read", errno);
            }
        }
    }

    void Cancel() override {
        uint64_t one = 1;
        // The count stays set: every later wait ends at once too.
        [[maybe_unused]] ssize_t n = ::write(node_->wakeFd, &one, sizeof one);
        {
            MutexLock lock(node_->mutex);
            node_->cancelled = true;
        }
        node_->changed.notify_all();
    }

    size_t InputReportLength() const override { return 64; }

private:
    // 1 when the node is ready for events, 0 at the time limit, -1 with
    // number set (cancelled, unplugged, or poll failed).
    static int Wait(HidrawNode &node, short events, int timeoutMs, int &number) {
        pollfd fds[2] = {{node.fd, events, 0}, {node.wakeFd, POLLIN, 0}};
        for (;;) {
            int rc = ::poll(fds, 2, timeoutMs);
            if (rc < 0 && errno == EINTR) {
                continue;  // the time limit starts again: a signal is rare
            }
            if (rc < 0) {
                number = errno;
                return -1;
            }
            if (rc == 0) {
                return 0;
            }
            if (fds[1].revents) {
                number = ECANCELED;
                return -1;
            }
            if (fds[0].revents & events) {
                return 1;  // data first: what the device sent before it went is still read
            }
            // POLLHUP, POLLERR, POLLNVAL: the device has gone.
            number = ENODEV;
            return -1;
        }
    }

    // One report onto the node: bytes written, or -1 with number set.
    static int WriteReport(HidrawNode &node, const std::vector<uint8_t> &report, Clock::time_point deadline,
                           bool limited, int &number) {
        size_t done = 0;
        while (done < report.size()) {
            int ready = Wait(node, POLLOUT, Remaining(deadline, limited), number);
            if (ready == 0) {
                number = ETIMEDOUT;
                return -1;
            }
            if (ready < 0) {
                return -1;
            }
            ssize_t n = ::write(node.fd, report.data() + done, report.size() - done);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    continue;
                }
                number = errno;
                return -1;
            }
            done += static_cast<size_t>(n);
        }
        return static_cast<int>(done);
    }

    // The connection's writer: one report at a time, until the connection
    // has gone. Sleeps while nothing is to be written.
    static void Writer(std::shared_ptr<HidrawNode> shared) {
        HidrawNode &node = *shared;
        MutexLock lock(node.mutex);
        for (;;) {
            node.changed.wait(lock.Native(), [&]() REQUIRES(node.mutex) { return node.handed || node.closing; });
            if (!node.handed) {
                return;
            }
            std::vector<uint8_t> report = std::move(node.report);
            Clock::time_point deadline = node.deadline;
            bool limited = node.limited;
            node.handed = false;
            lock.Unlock();
            int number = ETIMEDOUT;
            int result = -1;
            // A report whose caller has given up is not sent.
            if (!limited || Clock::now() < deadline) {
                result = WriteReport(node, report, deadline, limited, number);
            }
            lock.Lock();
            node.result = result;
            node.resultNumber = number;
            node.busy = false;
            ++node.completed;
            node.changed.notify_all();
        }
    }

    static int Fail(Error &error, const char *operation, int number) {
        return hid::Fail(error, number == ETIMEDOUT ? hid::TimedOut(operation)
                                : number == EBUSY
                                    ? Failure(operation, EBUSY,
                                              "The device has not yet taken an earlier report: it does not answer.")
                                    : ErrnoError(operation, number));
    }

    std::shared_ptr<HidrawNode> node_;
    std::thread writer_;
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
        MutexLock lock(mutex_);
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
            // Only the adapter's own nodes are probed, and not those this
            // process holds; other devices are listed as they are.
            bool inUseElsewhere = false;
            if (entry->path && entry->vendor_id == 0x2047 && !HeldNodes::Instance().Contains(entry->path)) {
                int fd = LockDevice(entry->path);
                inUseElsewhere = fd == -1;
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            HidDeviceInfo info;
            info.inUseElsewhere = inUseElsewhere;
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

    std::unique_ptr<HidConnection> Open(const std::string &path, Error &error) override {
        if (HeldNodes::Instance().Contains(path)) {
            // Closed, but the kernel has not yet given up on its last report:
            // not "in use" (EBUSY), which is another process's hold.
            error = Failure("open", EAGAIN,
                            "The adapter is still held by this process: it has not taken its last report.");
            return nullptr;
        }
        int lockFd = LockDevice(path);
        if (lockFd == -1) {
            error = hid::InUse();
            return nullptr;
        }
        auto fail = [&](const char *operation, int number) -> std::unique_ptr<HidConnection> {
            if (lockFd >= 0) {
                ::close(lockFd);
            }
            error = ErrnoError(operation, number);
            return nullptr;
        };
        // A device node never becomes the client's controlling terminal.
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            return fail("open", errno);
        }
        // Only a HID device answers for its report descriptor.
        int descriptorSize = 0;
        if (::ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) < 0) {
            int number = errno;
            ::close(fd);
            return fail("ioctl", number);
        }
        int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            int number = errno;
            ::close(fd);
            return fail("eventfd", number);
        }
        try {
            return std::make_unique<HidrawConnection>(path, fd, wakeFd, lockFd);
        } catch (const std::system_error &failure) {
            // No writer thread: the node has closed the descriptors.
            error = ErrnoError("thread", failure.code().value());
            return nullptr;
        }
    }

private:
    bool Init() {
        std::call_once(once_, [this] { ok_ = hid_init() == 0; });
        return ok_;
    }

    std::once_flag once_;
    bool ok_ = false;
    Mutex mutex_;
};

}  // namespace

HidBackend &SystemHidBackend() {
    // Never destroyed: a thread may still list or open while the process ends.
    static auto *backend = new HidapiBackend;
    return *backend;
}
}  // namespace qbx::platform
