// The virtual adapters as a HID backend: listed next to real adapters and
// opened through the same HID layer.
#include "virtual/VirtualBackend.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/HidError.h"
#include "platform/Mutex.h"
#include "platform/WakeEvent.h"
#include "virtual/VirtualAdapter.h"

namespace qbx::virt {
namespace {

namespace hid = platform::hid;

// Holds one open session on a virtual adapter and translates the session's integer results into
// the HID layer's errors, so callers handle a virtual adapter as they handle a real one.
class VirtualConnection final : public platform::HidConnection {
public:
    explicit VirtualConnection(std::shared_ptr<VirtualAdapter> adapter) : session_(std::move(adapter)) {}

    int Write(const uint8_t *report, size_t length, int timeoutMs, platform::Error &error) override {
        if (session_.Cancelled()) {
            return hid::Fail(error, hid::Cancelled("write"));
        }
        int n = session_.Write(report, length, timeoutMs);
        if (n == 0) {
            return hid::Fail(error, hid::TimedOut("write"));
        }
        // A cancel may arrive while the write is in progress, so the session is asked again for
        // the cause. Cancellation is tested first; after that, a session still open means the
        // report was refused, and a closed one means the connection is gone.
        if (n < 0) {
            return hid::Fail(error, session_.Cancelled() ? hid::Cancelled("write")
                                    : session_.Open()    ? hid::Refused("write")
                                                         : hid::NotConnected("write"));
        }
        return n;
    }

    int Read(uint8_t *buffer, size_t length, int timeoutMs, platform::Error &error) override {
        if (session_.Cancelled()) {
            return hid::Fail(error, hid::Cancelled("read"));
        }
        int n = session_.Read(buffer, length, timeoutMs);
        if (n < 0) {
            return hid::Fail(error, session_.Cancelled() ? hid::Cancelled("read")
                                    : session_.Open()
                                        ? platform::Failure("read", EIO, "The device reported an I/O error.")
                                        : hid::NotConnected("read"));
        }
        // Zero goes back to the caller as it is, with no error set, whereas Write turns zero into
        // a timeout error.
        return n;
    }

    void Cancel() override { session_.Cancel(); }

    size_t InputReportLength() const override { return 64; }

private:
    HostSession session_;
};

platform::HidDeviceInfo InfoOf(const DeviceIdentity &identity) {
    platform::HidDeviceInfo info;
    info.path = identity.path;
    info.vendorId = identity.vendorId;
    info.productId = identity.productId;
    info.releaseNumber = 0x0100;
    info.hasSerialNumber = identity.hasSerialNumber;
    // The iterators convert the serial number element by element, with no character decoding.
    info.serialNumber.assign(identity.serialNumber.begin(), identity.serialNumber.end());
    info.manufacturer = L"Quobrix";
    info.product = identity.product;
    info.usagePage = 0xFF00;
    info.usage = 1;
    return info;
}

std::vector<platform::HidDeviceInfo> PresentAdapters() {
    std::vector<platform::HidDeviceInfo> result;
    for (const auto &adapter : VirtualBus::Instance().Adapters()) {
        // One call both tests for presence and fetches the identity, so the adapter cannot leave
        // the bus between the two. Adapters without an identity at this moment are left out of the
        // list.
        if (auto identity = adapter->PluggedIdentity()) {
            result.push_back(InfoOf(*identity));
        }
    }
    return result;
}

// The bus's plug events, queued as they happen (with an adapter locked) and
// collected by the hot-plug monitor's thread when the wake event wakes it.
class VirtualWatch final : public platform::HidDeviceWatch {
public:
    VirtualWatch() {
        // The listener may run on another thread as soon as it is registered. Subscribing in the
        // constructor body ensures that the mutex, queue and wake event it uses already exist.
        id_ = VirtualBus::Instance().Subscribe([this](const PlugEvent &event) {
            platform::MutexLock lock(mutex_);
            queue_.push_back({event.arrived, InfoOf(event.identity)});
            // Signalled under the same lock as the push, to match the reset in Collect.
            wake_.Signal();
        });
    }
    // Unsubscribe waits for a listener call in progress, so it must run here, before the members
    // that the listener uses are destroyed.
    ~VirtualWatch() override { VirtualBus::Instance().Unsubscribe(id_); }

    bool Valid() const { return wake_.Valid(); }
    const char *Kind() const override { return "events"; }
    platform::WaitHandle Handle() const override { return wake_.Handle(); }
    // An adapter that arrives after the watch was made can appear both in this list and in the
    // queue.
    std::vector<platform::HidDeviceInfo> Present() override { return PresentAdapters(); }
    std::vector<platform::HidDeviceEvent> Collect() override {
        platform::MutexLock lock(mutex_);
        // Reset and emptying the queue form one step under the lock. An event pushed later signals
        // again, so none can stay queued with the wake event cleared.
        wake_.Reset();
        return std::exchange(queue_, {});
    }

private:
    platform::WakeEvent wake_;
    int id_ = 0;
    platform::Mutex mutex_;
    std::vector<platform::HidDeviceEvent> queue_ GUARDED_BY(mutex_);
};

class VirtualBackend final : public platform::HidBackend {
public:
    const char *Name() const override { return "virtual"; }

    std::vector<platform::HidDeviceInfo> Enumerate() override { return PresentAdapters(); }

    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test.
    bool OwnsPath(const std::string &path) const override { return path.rfind("virtual:", 0) == 0; }

    std::unique_ptr<platform::HidConnection> Open(const std::string &path, platform::Error &error) override {
        auto adapter = VirtualBus::Instance().FindPath(path);
        // An unknown path and a known adapter that is currently off the bus give the same error.
        if (!adapter || !adapter->Plugged()) {
            error = hid::NotFound();
            return nullptr;
        }
        return std::make_unique<VirtualConnection>(adapter);
    }

    std::unique_ptr<platform::HidDeviceWatch> Watch() override {
        auto watch = std::make_unique<VirtualWatch>();
        // When the wake event could not be made the caller gets null, and destroying the watch
        // here also ends its subscription.
        return watch->Valid() ? std::move(watch) : nullptr;
    }
};

}  // namespace
}  // namespace qbx::virt

qbx::platform::HidBackend &qbx::virt::VirtualHidBackend() {
    // Never destroyed: a thread may still list or open while the process ends.
    static auto *backend = new virt::VirtualBackend;
    return *backend;
}
