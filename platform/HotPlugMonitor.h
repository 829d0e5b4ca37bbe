// Arrivals and removals of HID devices, of every backend, delivered to any
// number of subscribers. One thread owns the backends' watches (the system's
// device notifications, the virtual adapters' own events) and sleeps until
// one of them has news or it is stopped.
//
// Each device's vendor, product and serial number are remembered from its
// arrival (or from the list taken when the monitor started), so a removal
// carries them although the system no longer has them then.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/Mutex.h"
#include "platform/WakeEvent.h"

namespace qbx::platform {

struct HotPlugEvent {
    bool connected = false;  // false: removed
    HidDeviceInfo device;
    // The device as a device-interface name of the USB class:
    // \\?\USB#VID_2047&PID_0301#<serial>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
    // A device without a serial number shows an instance text made from its
    // path instead ("7&" and eight hexadecimal digits).
    std::string InterfaceName() const;
};

class HotPlugMonitor {
public:
    using Subscriber = std::function<void(const HotPlugEvent &)>;

    // Adds a subscriber; the first one starts the monitor. When this returns
    // the watches are active, so a device list taken afterwards misses
    // nothing: an arrival it races with may be both listed and delivered.
    // Subscribers are called on the monitor's thread, one event at a time,
    // in order. Returns an id, or 0 when no backend can report arrivals.
    int Subscribe(Subscriber subscriber);
    // Removes a subscriber; when this returns it is not being called (unless
    // it is the caller). The monitor keeps running without subscribers.
    void Unsubscribe(int id);

    // Waits until every event raised before the call has been delivered (the
    // virtual adapters queue theirs as they happen), at most limit. False on
    // the time limit, or when called from a subscriber. True when stopped.
    bool Sync(std::chrono::milliseconds limit);

    // The devices present as the monitor knows them (empty while stopped).
    std::vector<HidDeviceInfo> Present() const;
    // The kind of watch per backend watched ("udev", "polling",
    // "notifications", "events"), or "none", for the log and tests.
    std::string Sources() const;

    // Watches the backends given (once the first subscriber comes). The
    // library's monitor, over all its backends, is link/HidBackends.h's;
    // tests may make their own.
    explicit HotPlugMonitor(std::vector<HidBackend *> backends) : backends_(std::move(backends)) {}
    // Stops the thread; not from a subscriber.
    ~HotPlugMonitor();
    HotPlugMonitor(const HotPlugMonitor &) = delete;
    HotPlugMonitor &operator=(const HotPlugMonitor &) = delete;

private:
    struct Watched {
        HidBackend *backend;
        std::unique_ptr<HidDeviceWatch> watch;
    };

    bool StartLocked() REQUIRES(lifecycle_);
    void Run();
    void Handle(const HidDeviceEvent &event);
    void Deliver(const HotPlugEvent &event);

    const std::vector<HidBackend *> backends_;
    mutable Mutex lifecycle_;  // start
    bool started_ GUARDED_BY(lifecycle_) = false;
    std::thread thread_;
    WakeEvent stop_;
    WakeEvent sync_;
    std::vector<Watched> watched_;  // the thread's once it runs

    mutable Mutex mutex_;  // subscribers and known devices
    std::map<int, std::shared_ptr<Subscriber>> subscribers_ GUARDED_BY(mutex_);
    int nextId_ GUARDED_BY(mutex_) = 1;
    std::map<std::string, HidDeviceInfo> known_ GUARDED_BY(mutex_);  // by path
    uint64_t syncRequested_ GUARDED_BY(mutex_) = 0;
    uint64_t syncServed_ GUARDED_BY(mutex_) = 0;
    std::condition_variable synced_;
    Mutex calling_;  // held while a subscriber is called
    std::thread::id monitorThread_;
};

}  // namespace qbx::platform
