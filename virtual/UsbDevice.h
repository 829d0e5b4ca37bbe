// A virtual USB HID device: its identity on the bus, the reports between it
// and the host with the 1 ms frame timing of a full-speed device, device-level
// faults and its plug state, with a swappable firmware behind it
// (FirmwareBehaviour.h).
//
// Host links reach it through HostSession: the in-process virtual HID backend
// is one, an emulated hidraw node is another. Arrivals and removals reach
// plug listeners.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/Mutex.h"
#include "virtual/FirmwareBehaviour.h"

namespace qbx::virt {

inline constexpr uint16_t kVirtualVendorId = 0x2047;

// What the device shows on the bus while one firmware runs.
struct DeviceIdentity {
    // "virtual:" and the device's serial number, in both firmwares, then
    // "/" and the number of its node in this stay on the bus.
    std::string path;
    uint16_t vendorId = kVirtualVendorId;
    uint16_t productId = 0;
    bool hasSerialNumber = false;
    std::string serialNumber;  // empty without one
    std::wstring product;
};

struct PlugEvent {
    bool arrived = false;     // false: removed
    DeviceIdentity identity;  // as shown on the bus during that stay
};
// Called with the device locked, on the thread that made the change: queue
// the event and return; calling into the device from here deadlocks.
using PlugListener = std::function<void(const PlugEvent &)>;

class UsbDevice : public Device, public std::enable_shared_from_this<UsbDevice> {
public:
    // newNodes: each arrival gets a new device node (path), as after a USB
    // reset; else the path stays "virtual:" and the serial number.
    UsbDevice(std::string serialNumber, int latencyUs, bool newNodes = true);
    virtual ~UsbDevice();

    // Fills a firmware slot; both are filled before the device first joins
    // the bus (JoinBus). A slot may be refilled later (a test's own loader);
    // the new firmware runs from the next time the device comes back in it.
    void Install(Firmware slot, std::unique_ptr<FirmwareBehaviour> behaviour);
    // Puts the device on the bus running first, without an arrival event.
    void JoinBus(Firmware first);
    Firmware Running() const;
    // The firmware in a slot, for tests that reach into it; use it with the
    // device locked (WithDeviceLock).
    FirmwareBehaviour *Behaviour(Firmware slot) const REQUIRES(mutex_);
    template <class F>
    auto WithDeviceLock(F f) {
        platform::MutexLock lock(mutex_);
        return f(*this);
    }

    // Identity and state.
    std::string SerialNumber() const override;
    std::string Path() const;
    DeviceIdentity Identity() const;
    // The identity, when the device is on the bus (one look, no race between the two).
    std::optional<DeviceIdentity> PluggedIdentity() const;
    bool Plugged() const;
    uint16_t ProductId() const;
    void SetLatencyUs(int latencyUs);
    int LatencyUs() const;

    // The firmware's side (device locked; see Device).
    Clock::time_point NextFrame(Clock::time_point t) const override;
    // t itself when it is a frame's start, else the start of the next one.
    Clock::time_point FrameAtOrAfter(Clock::time_point t) const;
    void SendReport(Clock::time_point due, Bytes report, bool yields = false) override;
    void WithdrawReports(const std::function<bool(const Bytes &report)> &which) override;
    void Reenumerate(Firmware next, std::chrono::microseconds delay,
                     std::optional<FirmwareVersion> version = std::nullopt) override;

    // Leaves and joins the bus; open sessions on it end.
    void Unplug();
    void Replug();
    // Reenumerate from outside the firmware (takes the lock).
    void ReenumerateNow(Firmware next, std::chrono::microseconds delay,
                        std::optional<FirmwareVersion> version = std::nullopt);
    // Waits until the device is on the bus running firmware, or the
    // deadline has passed; returns whether it is.
    bool WaitPlugged(Firmware firmware, Clock::time_point deadline) const;

    // Device-level faults, whatever the firmware.
    // A raw input report as the host will read it (any length), at the next frame.
    void InjectReport(const Bytes &report);
    // The next count host reads fail as if the device had an I/O error.
    void InjectReadErrors(int count);
    // The next count input reports the firmware sends are lost.
    void DropInputReports(int count);
    // The next count input reports the firmware sends have byte offset
    // XORed with mask (a report too short for it is left as it is).
    void CorruptInputReports(int count, size_t offset, uint8_t mask);
    // The next count output reports fail to be written (the firmware never
    // sees them); the session stays usable.
    void RefuseOutputReports(int count);
    // The count-th output report from now is not delivered: the device
    // leaves the bus instead (until Replug). 0 cancels.
    void UnplugAtOutputReport(int count);
    // While stalled the device takes no output report (its OUT endpoint does
    // not accept one): a host write waits for it up to its time limit.
    void StallOutput(bool stalled);
    void ClearDeviceFaults();

    // Input reports handed to the host so far (benchmarks count frames with it).
    uint64_t InputReportsSent() const;

    // Arrivals and removals of this device; returns an id for RemovePlugListener.
    int AddPlugListener(PlugListener listener);
    // No call to the listener is in progress when this returns.
    void RemovePlugListener(int id);

    // For HostSession.
    uint64_t Generation() const;
    // One output report a frame: the write waits until the firmware has room
    // for it and then for its frame. length, 0 when the device took no
    // report within timeoutMs (below 0: no limit), -1 when the report was
    // refused or the session has ended. generation is re-read while waiting,
    // as for HostRead.
    int HostWrite(const std::atomic<uint64_t> &generation, const uint8_t *report, size_t length, int timeoutMs);
    // One input report a frame, whatever sent it, in the order they fell
    // due: a report due while the endpoint is taken goes out in the next free
    // frame. generation is re-read while waiting: a session sets it to 0 to
    // end a read.
    int HostRead(const std::atomic<uint64_t> &generation, uint8_t *buffer, size_t length, int timeoutMs);
    void WakeReaders();

protected:
    // Held while a firmware runs and by WithDeviceLock.
    mutable platform::Mutex mutex_;
    // The firmware's calls into the device and its handlers' calls into the
    // adapter come with the device locked, through the firmware's dispatch,
    // which the analysis cannot follow: they say so with this (it checks
    // nothing at run time).
    void LockedByFirmware() const ASSERT_CAPABILITY(mutex_) {}
    FirmwareBehaviour *ActiveLocked() const REQUIRES(mutex_);

private:
    struct CorruptFault {
        size_t offset;
        uint8_t mask;
    };

    void LeaveBusLocked() REQUIRES(mutex_);
    std::string PathLocked() const REQUIRES(mutex_);
    void JoinBusLocked(Firmware firmware, const std::optional<FirmwareVersion> &version, bool announce)
        REQUIRES(mutex_);
    DeviceIdentity IdentityLocked() const REQUIRES(mutex_);
    void NotifyLocked(bool arrived) REQUIRES(mutex_);

    std::condition_variable readable_;
    mutable std::condition_variable presence_;
    const std::string serialNumber_;
    int latencyUs_ GUARDED_BY(mutex_);
    std::unique_ptr<FirmwareBehaviour> application_ GUARDED_BY(mutex_);
    std::unique_ptr<FirmwareBehaviour> loader_ GUARDED_BY(mutex_);
    Firmware running_ GUARDED_BY(mutex_) = Firmware::Application;
    bool plugged_ GUARDED_BY(mutex_) = false;
    uint64_t generation_ GUARDED_BY(mutex_) = 1;
    const bool newNodes_;
    uint64_t node_ GUARDED_BY(mutex_) = 0;
    uint64_t comebackTicket_ GUARDED_BY(mutex_) = 0;  // a later change of plug state cancels a pending comeback
    struct Outgoing {
        Bytes report;
        bool yields = false;
    };
    std::multimap<Clock::time_point, Outgoing> outgoing_ GUARDED_BY(mutex_);
    Clock::time_point lastInFrame_ GUARDED_BY(mutex_){};   // the frame the last input report went in
    Clock::time_point nextOutFrame_ GUARDED_BY(mutex_){};  // the first frame no output report has taken
    int incomingOut_ GUARDED_BY(mutex_) = 0;               // output reports waiting for their frame
    uint64_t inputReportsSent_ GUARDED_BY(mutex_) = 0;
    int readErrors_ GUARDED_BY(mutex_) = 0;
    int dropInput_ GUARDED_BY(mutex_) = 0;
    std::vector<CorruptFault> corruptInput_ GUARDED_BY(mutex_);
    int refuseOutput_ GUARDED_BY(mutex_) = 0;
    bool outputStalled_ GUARDED_BY(mutex_) = false;
    int unplugAtOutput_ GUARDED_BY(mutex_) = 0;
    std::map<int, PlugListener> listeners_ GUARDED_BY(mutex_);
    int nextListener_ GUARDED_BY(mutex_) = 1;
};

// One host link's handle on a device for one stay on the bus: output reports
// in, input reports out at their frame times. It ends when the device leaves
// the bus or the session is cancelled.
class HostSession {
public:
    explicit HostSession(std::shared_ptr<UsbDevice> device);
    ~HostSession();  // cancels, and waits for a pump to end
    HostSession(const HostSession &) = delete;
    HostSession &operator=(const HostSession &) = delete;

    const std::shared_ptr<UsbDevice> &Device() const { return device_; }
    // The device is on the bus as when the session began.
    bool Open() const;
    // Delivers one output report (report ID first). Returns length, 0 when
    // the device took none within timeoutMs (below 0: no limit; see
    // StallOutput), or -1 when the session has ended or the device refused
    // the report.
    int Write(const uint8_t *report, size_t length, int timeoutMs = -1);
    // The next input report due: bytes stored, 0 when none came within
    // timeoutMs (below 0: no limit), -1 when the session has ended.
    int Read(uint8_t *buffer, size_t length, int timeoutMs);
    // Ends a waiting Read and the session.
    void Cancel();
    bool Cancelled() const { return cancelled_; }
    // Hands every input report to sink at its time, from a thread of the
    // session, until the session ends; then calls ended (if given) there.
    // sink may block: the next report waits for it. One pump a session.
    void Pump(std::function<void(const Bytes &report)> sink, std::function<void()> ended = {});

private:
    std::shared_ptr<UsbDevice> device_;
    std::atomic<uint64_t> generation_;
    std::atomic<bool> cancelled_{false};
    std::thread pump_;
};

}  // namespace qbx::virt
