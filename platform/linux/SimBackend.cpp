// The shared simulator's adapters as a HID backend: reached over its Unix
// socket (platform/SimSocket.h) when the socket exists, listed beside real
// and in-process virtual adapters. The simulator holds the model and its
// timing; this side only carries reports. A simulator that goes away is a
// device that went away: every wait ends when its connection does.
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "platform/HidBackend.h"
#include "platform/HidError.h"
#include "platform/Mutex.h"
#include "platform/SimSocket.h"

namespace qbx::platform {
namespace {

constexpr char kPrefix[] = "sim:";
// How long a listing or an open waits for the simulator's answer: it answers
// at once unless it hangs, and a hung simulator must not hang the caller.
constexpr int kAnswerMs = 2000;
// Beyond a write's own limit, the time its acknowledgement may take to come
// back.
constexpr int kAckMarginMs = 1000;

HidDeviceInfo InfoOf(const sim::DeviceLine &d) {
    HidDeviceInfo info;
    info.path = kPrefix + d.key;
    info.vendorId = d.vendorId;
    info.productId = d.productId;
    info.releaseNumber = 0x0100;
    info.hasSerialNumber = d.hasSerialNumber;
    info.serialNumber.assign(d.serialNumber.begin(), d.serialNumber.end());
    info.manufacturer = L"Quobrix";
    info.product.assign(d.product.begin(), d.product.end());
    info.usagePage = 0xFF00;
    info.usage = 1;
    // This process's own holds are the HID layer's to hide.
    info.inUseElsewhere = d.holder != 0 && d.holder != static_cast<long>(::getpid());
    return info;
}

std::vector<sim::DeviceLine> ParseLines(const std::string &text, const char *prefix) {
    std::vector<sim::DeviceLine> devices;
    std::istringstream stream(text);
    std::string line;
    size_t skip = std::strlen(prefix);
    while (std::getline(stream, line)) {
        sim::DeviceLine d;
        if (line.compare(0, skip, prefix) == 0 && sim::ParseDeviceLine(line.substr(skip), d)) {
            devices.push_back(d);
        }
    }
    return devices;
}

// A socket at the default place is only taken for this user's simulator when
// this user made it: in a shared /tmp another could have put one there.
bool SocketExists(const std::string &path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return false;
    }
    return !sim::IsDefaultFolder(path) || st.st_uid == ::getuid();
}

class SimConnection final : public HidConnection {
public:
    SimConnection(int writeFd, int readFd) : writeFd_(writeFd), readFd_(readFd) {}
    ~SimConnection() override {
        ::close(writeFd_);
        ::close(readFd_);
    }

    int Write(const uint8_t *report, size_t length, int timeoutMs, Error &error) override {
        if (cancelled_) {
            return hid::Fail(error, hid::Cancelled("write"));
        }
        MutexLock lock(writeMutex_);
        std::vector<uint8_t> packet(sizeof(int32_t) + length);
        int32_t limit = timeoutMs;
        std::memcpy(packet.data(), &limit, sizeof limit);
        std::memcpy(packet.data() + sizeof limit, report, length);
        if (!sim::SendPacket(writeFd_, packet.data(), packet.size())) {
            return hid::Fail(error, cancelled_ ? hid::Cancelled("write") : hid::NotConnected("write"));
        }
        std::vector<uint8_t> ack;
        int n = sim::ReceivePacket(writeFd_, ack, timeoutMs < 0 ? -1 : timeoutMs + kAckMarginMs);
        if (cancelled_) {
            return hid::Fail(error, hid::Cancelled("write"));
        }
        if (n == sim::kTimedOut) {
            return hid::Fail(error,
                             Failure("write", ETIMEDOUT, "The simulator did not answer within the wait limit."));
        }
        if (n < static_cast<int>(sizeof(int32_t) + 1)) {
            return hid::Fail(error, hid::NotConnected("write"));
        }
        int32_t result = 0;
        std::memcpy(&result, ack.data(), sizeof result);
        bool plugged = ack[sizeof result] != 0;
        if (result == 0) {
            return hid::Fail(error, hid::TimedOut("write"));
        }
        if (result < 0) {
            return hid::Fail(error, plugged ? hid::Refused("write") : hid::NotConnected("write"));
        }
        return result;
    }

    int Read(uint8_t *buffer, size_t length, int timeoutMs, Error &error) override {
        if (cancelled_) {
            return hid::Fail(error, hid::Cancelled("read"));
        }
        std::vector<uint8_t> report;
        int n = sim::ReceivePacket(readFd_, report, timeoutMs);
        if (cancelled_) {
            return hid::Fail(error, hid::Cancelled("read"));
        }
        if (n == sim::kTimedOut) {
            return 0;
        }
        if (n < 0) {
            return hid::Fail(error, n == sim::kClosed ? hid::NotConnected("read") : ErrnoError("read", EIO));
        }
        size_t stored = std::min(length, report.size());
        std::memcpy(buffer, report.data(), stored);
        return static_cast<int>(stored);
    }

    void Cancel() override {
        cancelled_ = true;
        // Wakes both waits; the descriptors stay until the connection goes.
        ::shutdown(writeFd_, SHUT_RDWR);
        ::shutdown(readFd_, SHUT_RDWR);
    }

    size_t InputReportLength() const override { return 64; }

private:
    const int writeFd_;
    const int readFd_;
    Mutex writeMutex_;
    std::atomic<bool> cancelled_{false};
};

// Arrivals and removals from the simulator's WATCH connection. Before the
// simulator starts (and after it ends), the watch waits for its socket to
// appear in its folder instead; the monitor waits on one descriptor (an
// epoll set of the two) whichever it is.
class SimWatch final : public HidDeviceWatch {
public:
    explicit SimWatch(std::string path) : path_(std::move(path)) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        size_t slash = path_.rfind('/');
        std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
        name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
        notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notify_ >= 0 && ::inotify_add_watch(notify_, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0) {
            Add(notify_);
        }
        std::vector<HidDeviceEvent> ignored;
        TryConnect(ignored);
    }
    ~SimWatch() override {
        for (int fd : {socket_, notify_, epoll_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    bool Valid() const { return epoll_ >= 0; }
    const char *Kind() const override { return "events"; }
    WaitHandle Handle() const override { return epoll_; }
    std::vector<HidDeviceInfo> Present() override {
        std::vector<HidDeviceInfo> present;
        for (const auto &[key, info] : known_) {
            present.push_back(info);
        }
        return present;
    }

    std::vector<HidDeviceEvent> Collect() override {
        std::vector<HidDeviceEvent> events;
        if (notify_ >= 0) {
            char buffer[4096];
            bool ours = false;
            ssize_t n;
            while ((n = ::read(notify_, buffer, sizeof buffer)) > 0) {
                for (ssize_t at = 0; at < n;) {
                    auto *event = reinterpret_cast<inotify_event *>(buffer + at);
                    ours = ours || (event->len > 0 && name_ == event->name);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (ours && socket_ < 0) {
                TryConnect(events);
            }
        }
        while (socket_ >= 0) {
            std::string text;
            std::vector<uint8_t> packet;
            int n = sim::ReceivePacket(socket_, packet, 0);
            if (n == sim::kTimedOut) {
                break;
            }
            if (n < 0) {
                Disconnect(events);
                break;
            }
            text.assign(packet.begin(), packet.end());
            bool arrived = text.rfind("ARRIVE\t", 0) == 0;
            for (const sim::DeviceLine &d : ParseLines(text, arrived ? "ARRIVE\t" : "REMOVE\t")) {
                HidDeviceInfo info = InfoOf(d);
                if (arrived) {
                    known_[d.key] = info;
                } else {
                    known_.erase(d.key);
                }
                events.push_back({arrived, info});
            }
        }
        return events;
    }

private:
    void Add(int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }

    void TryConnect(std::vector<HidDeviceEvent> &events) {
        if (!SocketExists(path_)) {
            return;
        }
        std::string present;
        Error error;
        int fd = sim::Connect(path_, error);
        if (fd < 0) {
            return;
        }
        if (!sim::SendText(fd, "WATCH") || !sim::ReceiveText(fd, present, kAnswerMs)) {
            ::close(fd);
            return;
        }
        socket_ = fd;
        Add(socket_);
        for (const sim::DeviceLine &d : ParseLines(present, "ARRIVE\t")) {
            HidDeviceInfo info = InfoOf(d);
            known_[d.key] = info;
            events.push_back({true, info});
        }
    }

    void Disconnect(std::vector<HidDeviceEvent> &events) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket_, nullptr);
        ::close(socket_);
        socket_ = -1;
        for (const auto &[key, info] : known_) {
            events.push_back({false, info});
        }
        known_.clear();
    }

    const std::string path_;
    std::string name_;
    int epoll_ = -1;
    int notify_ = -1;
    int socket_ = -1;
    std::map<std::string, HidDeviceInfo> known_;
};

class SimBackend final : public HidBackend {
public:
    const char *Name() const override { return "simulator"; }

    std::vector<HidDeviceInfo> Enumerate() override {
        std::vector<HidDeviceInfo> result;
        std::string path = sim::SocketPath();
        if (!SocketExists(path)) {
            return result;
        }
        std::string answer;
        Error error;
        if (!sim::Request(path, "LIST", answer, kAnswerMs, error)) {
            return result;  // a stale socket: no simulator, no adapters
        }
        for (const sim::DeviceLine &d : ParseLines(answer, "")) {
            result.push_back(InfoOf(d));
        }
        return result;
    }

    bool OwnsPath(const std::string &path) const override { return path.rfind(kPrefix, 0) == 0; }

    std::unique_ptr<HidConnection> Open(const std::string &path, Error &error) override {
        const std::string socketPath = sim::SocketPath();
        if (!SocketExists(socketPath)) {
            error = hid::NotFound();
            return nullptr;
        }
        const std::string key = path.substr(sizeof kPrefix - 1);
        auto notFound = [&] {
            error = hid::NotFound();
            return nullptr;
        };
        std::string answer;
        Error reason;
        int writeFd = sim::Connect(socketPath, reason);
        if (writeFd < 0) {
            return notFound();
        }
        if (!sim::SendText(writeFd, "OPEN " + key) || !sim::ReceiveText(writeFd, answer, kAnswerMs) ||
            answer.rfind("OK ", 0) != 0) {
            ::close(writeFd);
            if (answer.find("in use") != std::string::npos) {
                error = hid::InUse();
                return nullptr;
            }
            return notFound();
        }
        int readFd = sim::Connect(socketPath, reason);
        if (readFd < 0) {
            ::close(writeFd);
            return notFound();
        }
        std::string reports;
        if (!sim::SendText(readFd, "REPORTS " + answer.substr(3)) || !sim::ReceiveText(readFd, reports, kAnswerMs) ||
            reports != "OK") {
            ::close(writeFd);
            ::close(readFd);
            return notFound();
        }
        return std::make_unique<SimConnection>(writeFd, readFd);
    }

    std::unique_ptr<HidDeviceWatch> Watch() override {
        std::string path = sim::SocketPath();
        Error ignored;
        if (path.empty() || (sim::IsDefaultFolder(path) && !sim::PrepareFolder(path, ignored))) {
            return nullptr;
        }
        auto watch = std::make_unique<SimWatch>(path);
        return watch->Valid() ? std::move(watch) : nullptr;
    }
};

}  // namespace
}  // namespace qbx::platform

qbx::platform::HidBackend &qbx::platform::SimHidBackend() {
    // Never destroyed: a thread may still list or open while the process ends.
    static auto *backend = new SimBackend;
    return *backend;
}
