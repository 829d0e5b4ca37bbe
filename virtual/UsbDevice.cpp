/*
 * Carries reports between host sessions and the firmware models of one simulated USB device, on a
 * timeline of frames. HostWrite hands a report to the running firmware, which queues its answers
 * with SendReport, and HostRead delivers those in their frames. One mutex guards the state, and
 * the firmware is called with it held. readable_ wakes readers and writers alike, presence_ those
 * waiting for the device to appear. Each join or leave raises generation_, which ends the sessions
 * opened before it.
 */
#include "virtual/UsbDevice.h"

#include <algorithm>
#include <cstring>

#include "platform/Mutex.h"

namespace qbx::virt {

using namespace std::chrono;

UsbDevice::UsbDevice(std::string serialNumber, int latencyUs, bool newNodes)
    : serialNumber_(std::move(serialNumber)), latencyUs_(latencyUs), newNodes_(newNodes) {}

UsbDevice::~UsbDevice() = default;

// Only fills the slot and destroys the behaviour that was there; OnStart is called at the next
// join.
void UsbDevice::Install(Firmware slot, std::unique_ptr<FirmwareBehaviour> behaviour) {
    platform::MutexLock lock(mutex_);
    (slot == Firmware::Application ? application_ : loader_) = std::move(behaviour);
}

// Joins without announcing, so plug listeners do not hear of this arrival.
void UsbDevice::JoinBus(Firmware first) {
    platform::MutexLock lock(mutex_);
    JoinBusLocked(first, std::nullopt, false);
}

Firmware UsbDevice::Running() const {
    platform::MutexLock lock(mutex_);
    return running_;
}

// The device keeps ownership. The result is null for a slot not filled, so callers have to check
// it.
FirmwareBehaviour *UsbDevice::Behaviour(Firmware slot) const {
    return slot == Firmware::Application ? application_.get() : loader_.get();
}

FirmwareBehaviour *UsbDevice::ActiveLocked() const { return Behaviour(running_); }

std::string UsbDevice::SerialNumber() const { return serialNumber_; }

namespace {
// Device nodes are numbered as the system numbers them: each arrival of any
// device takes the next number.
std::atomic<uint64_t> nextNode{1};
}  // namespace

std::string UsbDevice::Path() const {
    platform::MutexLock lock(mutex_);
    return PathLocked();
}

// With newNodes_ the path changes at each join, for example from virtual:A/3 to virtual:A/4;
// otherwise it stays virtual:A.
std::string UsbDevice::PathLocked() const {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a
    // chain of + that starts with a literal.
    std::string path = "virtual:";
    path += serialNumber_;
    if (newNodes_) {
        path += '/';
        path += std::to_string(node_);
    }
    return path;
}

DeviceIdentity UsbDevice::IdentityLocked() const {
    DeviceIdentity identity;
    identity.path = PathLocked();
    if (FirmwareBehaviour *firmware = ActiveLocked()) {
        identity.productId = firmware->ProductId();
        identity.hasSerialNumber = firmware->HasSerialNumber();
        identity.product = firmware->ProductName();
    }
    if (identity.hasSerialNumber) {
        identity.serialNumber = serialNumber_;
    }
    return identity;
}

DeviceIdentity UsbDevice::Identity() const {
    platform::MutexLock lock(mutex_);
    return IdentityLocked();
}

// Presence and identity are read under one lock, so the device cannot leave between the two.
std::optional<DeviceIdentity> UsbDevice::PluggedIdentity() const {
    platform::MutexLock lock(mutex_);
    if (!plugged_) {
        return std::nullopt;
    }
    return IdentityLocked();
}

bool UsbDevice::Plugged() const {
    platform::MutexLock lock(mutex_);
    return plugged_;
}

uint16_t UsbDevice::ProductId() const {
    platform::MutexLock lock(mutex_);
    FirmwareBehaviour *firmware = ActiveLocked();
    return firmware ? firmware->ProductId() : 0;
}

void UsbDevice::SetLatencyUs(int latencyUs) {
    platform::MutexLock lock(mutex_);
    latencyUs_ = latencyUs;
}

int UsbDevice::LatencyUs() const {
    platform::MutexLock lock(mutex_);
    return latencyUs_;
}

// Strictly after t: with a period of 1000 us, 2300 gives 3000 and 3000 gives 4000. A period of 0
// turns frames off.
Clock::time_point UsbDevice::NextFrame(Clock::time_point t) const {
    LockedByFirmware();
    int period = latencyUs_;
    if (period <= 0) {
        return t;
    }
    auto since = duration_cast<microseconds>(t.time_since_epoch()).count();
    auto next = (since / period + 1) * period;
    return Clock::time_point(duration_cast<Clock::duration>(microseconds(next)));
}

Clock::time_point UsbDevice::FrameAtOrAfter(Clock::time_point t) const {
    LockedByFirmware();
    if (latencyUs_ <= 0) {
        return t;
    }
    auto since = duration_cast<microseconds>(t.time_since_epoch());
    Clock::time_point start{duration_cast<Clock::duration>(since)};
    // A time exactly on a frame stays there. The comparison with start catches the part below a
    // microsecond that the cast cut off: 3000.4 us is not frame 3000 and moves on to 4000.
    return since % latencyUs_ == microseconds(0) && start == t ? t : NextFrame(t);
}

void UsbDevice::SendReport(Clock::time_point due, Bytes report, bool yields) {
    LockedByFirmware();
    // Dropping comes first, so a dropped report does not use up a corruption meant for a later
    // one.
    if (dropInput_ > 0) {
        --dropInput_;
        return;
    }
    if (!corruptInput_.empty()) {
        CorruptFault fault = corruptInput_.front();
        corruptInput_.erase(corruptInput_.begin());
        // An offset past the end uses up the fault without changing the report.
        if (fault.offset < report.size()) {
            report[fault.offset] ^= fault.mask;
        }
    }
    outgoing_.emplace(due, Outgoing{std::move(report), yields});
    // A reader may be waiting for a later report or for none, and has to work out its wake-up time
    // again.
    readable_.notify_all();
}

void UsbDevice::WithdrawReports(const std::function<bool(const Bytes &report)> &which) {
    LockedByFirmware();
    std::erase_if(outgoing_, [&](const auto &entry) { return which(entry.second.report); });
}

// Listeners run with mutex_ held, so a slow one holds up every read and write of the device.
void UsbDevice::NotifyLocked(bool arrived) {
    if (listeners_.empty()) {
        return;
    }
    PlugEvent event{arrived, IdentityLocked()};
    for (auto &[id, listener] : listeners_) {
        listener(event);
    }
}

void UsbDevice::LeaveBusLocked() {
    if (plugged_) {
        // The firmware is stopped while the device still counts as plugged. Whatever it sends from
        // OnStop is discarded below.
        if (FirmwareBehaviour *firmware = ActiveLocked()) {
            firmware->OnStop(*this);
        }
        plugged_ = false;
        NotifyLocked(false);
    }
    // Done even if the device was already away, so that Unplug also cancels a comeback still
    // pending from Reenumerate.
    ++generation_;
    ++comebackTicket_;
    outgoing_.clear();
    lastInFrame_ = nextOutFrame_ = {};
    // Reads and writes in progress wake, find the device gone and return -1.
    readable_.notify_all();
}

void UsbDevice::JoinBusLocked(Firmware firmware, const std::optional<FirmwareVersion> &version, bool announce) {
    node_ = nextNode++;
    running_ = firmware;
    plugged_ = true;
    ++generation_;
    ++comebackTicket_;
    // Cleared before OnStart, so that reports the firmware sends while starting are kept. OnStart
    // in turn comes before the announcement, so listeners hear of a device whose firmware is
    // already running.
    outgoing_.clear();
    lastInFrame_ = nextOutFrame_ = {};
    if (FirmwareBehaviour *behaviour = ActiveLocked()) {
        behaviour->OnStart(*this, version);
    }
    if (announce) {
        NotifyLocked(true);
    }
    presence_.notify_all();
}

void UsbDevice::Reenumerate(Firmware next, microseconds delay, std::optional<FirmwareVersion> version) {
    LockedByFirmware();
    LeaveBusLocked();
    // The device comes back on its own, as hardware does after a reset; a
    // later plug change (Unplug, Replug, another reenumeration) cancels it.
    uint64_t ticket = comebackTicket_;
    // The detached thread may outlive the device, so it holds only a weak reference and does
    // nothing if the device is gone.
    std::weak_ptr<UsbDevice> self = weak_from_this();
    std::thread([self, ticket, next, delay, version] {
        std::this_thread::sleep_for(delay);
        if (auto device = self.lock()) {
            // Declared after device and so released first: the mutex is unlocked before what may
            // be the last reference to its owner is dropped.
            platform::MutexLock lock(device->mutex_);
            // Any join or leave during the delay has changed the ticket, and this comeback is then
            // void.
            if (device->comebackTicket_ == ticket) {
                device->JoinBusLocked(next, version, true);
            }
        }
    }).detach();
}

// For callers outside the firmware, which do not hold the lock that Reenumerate expects.
void UsbDevice::ReenumerateNow(Firmware next, microseconds delay, std::optional<FirmwareVersion> version) {
    platform::MutexLock lock(mutex_);
    Reenumerate(next, delay, version);
}

void UsbDevice::Unplug() {
    platform::MutexLock lock(mutex_);
    LeaveBusLocked();
}

void UsbDevice::Replug() {
    platform::MutexLock lock(mutex_);
    LeaveBusLocked();
    // Leaving does not change running_, so the same firmware comes back. The lock is held
    // throughout, so no other thread sees the gap, though listeners get both events.
    JoinBusLocked(running_, std::nullopt, true);
}

bool UsbDevice::WaitPlugged(Firmware firmware, Clock::time_point deadline) const {
    platform::MutexLock lock(mutex_);
    return presence_.wait_until(lock.Native(), deadline,
                                [&]() REQUIRES(mutex_) { return plugged_ && running_ == firmware; });
}

void UsbDevice::InjectReport(const Bytes &report) {
    platform::MutexLock lock(mutex_);
    // Goes straight into the queue, past the drop and corruption faults that SendReport applies.
    outgoing_.emplace(NextFrame(Clock::now()), Outgoing{report});
    readable_.notify_all();
}

void UsbDevice::InjectReadErrors(int count) {
    platform::MutexLock lock(mutex_);
    readErrors_ += count;
    readable_.notify_all();
}

void UsbDevice::DropInputReports(int count) {
    platform::MutexLock lock(mutex_);
    dropInput_ += count;
}

void UsbDevice::CorruptInputReports(int count, size_t offset, uint8_t mask) {
    platform::MutexLock lock(mutex_);
    for (int i = 0; i < count; ++i) {
        corruptInput_.push_back({offset, mask});
    }
}

void UsbDevice::RefuseOutputReports(int count) {
    platform::MutexLock lock(mutex_);
    refuseOutput_ += count;
}

void UsbDevice::UnplugAtOutputReport(int count) {
    platform::MutexLock lock(mutex_);
    // Replaces the earlier count where the other faults add to it. 1 means the next report; 0 or
    // less means none.
    unplugAtOutput_ = std::max(count, 0);
}

void UsbDevice::StallOutput(bool stalled) {
    platform::MutexLock lock(mutex_);
    outputStalled_ = stalled;
    readable_.notify_all();  // the writers waiting for it
}

// Ends the faults only: injected reports still queued, the latency and the listeners stay.
void UsbDevice::ClearDeviceFaults() {
    platform::MutexLock lock(mutex_);
    readErrors_ = dropInput_ = refuseOutput_ = unplugAtOutput_ = 0;
    outputStalled_ = false;
    corruptInput_.clear();
    readable_.notify_all();
}

int UsbDevice::AddPlugListener(PlugListener listener) {
    platform::MutexLock lock(mutex_);
    int id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void UsbDevice::RemovePlugListener(int id) {
    platform::MutexLock lock(mutex_);
    listeners_.erase(id);
}

uint64_t UsbDevice::InputReportsSent() const {
    platform::MutexLock lock(mutex_);
    return inputReportsSent_;
}

uint64_t UsbDevice::Generation() const {
    platform::MutexLock lock(mutex_);
    return generation_;
}

void UsbDevice::WakeReaders() {
    platform::MutexLock lock(mutex_);
    readable_.notify_all();
}

// Returns length when the report was delivered, 0 when the time ran out, and -1 when the device is
// gone or the write was refused. generation is a reference because HostSession::Cancel changes it
// while this call waits.
int UsbDevice::HostWrite(const std::atomic<uint64_t> &generation, const uint8_t *report, size_t length,
                         int timeoutMs) {
    platform::MutexLock lock(mutex_);
    auto present = [&]() REQUIRES(mutex_) { return plugged_ && generation.load() == generation_; };
    Clock::time_point entry = Clock::now();
    Clock::time_point deadline = timeoutMs < 0 ? Clock::time_point::max() : entry + milliseconds(timeoutMs);
    // The host offers the report from the next frame on; the OUT endpoint
    // takes it in the first frame in which it is not stalled and the
    // firmware has room for it. Frames are reckoned from the model's times,
    // not from when this thread wakes.
    Clock::time_point earliest = NextFrame(entry);
    for (;;) {
        if (!present()) {
            return -1;
        }
        Clock::time_point now = Clock::now();
        Clock::time_point room = now;
        if (!outputStalled_) {
            FirmwareBehaviour *firmware = ActiveLocked();
            room = firmware ? firmware->RoomAt(now, incomingOut_) : now;
            if (room <= now) {
                break;
            }
        }
        // Tested after the room, so a write with timeout 0 still succeeds if the firmware can take
        // it at once.
        if (now >= deadline) {
            return 0;
        }
        Clock::time_point until = outputStalled_ ? deadline : std::min(room, deadline);
        // With neither a deadline nor a known time for room the wait is untimed, as converting the
        // maximum time inside wait_until could overflow.
        if (until == Clock::time_point::max()) {
            readable_.wait(lock.Native());
        } else {
            readable_.wait_until(lock.Native(), until);
        }
        // Taken once there is room: in the frame at or after it, or after
        // the stall ended.
        Clock::time_point woke = Clock::now();
        // Room at 5200 us gives frame 6000 even if this thread wakes at 7100. If it woke before
        // the expected time, or the output is stalled, the frame is reckoned from the wake-up
        // instead, and the loop checks again.
        earliest = std::max(earliest, outputStalled_ || room > woke ? NextFrame(woke) : FrameAtOrAfter(room));
    }
    // Then it waits for a frame no other output report has taken.
    Clock::time_point frame = earliest;
    if (latencyUs_ > 0) {
        frame = std::max(frame, nextOutFrame_);
        // Reserved before the wait, so of two writers ready for frame 3000 the second gets 4000.
        // incomingOut_ tells RoomAt about reports that have a frame but have not reached the
        // firmware.
        nextOutFrame_ = frame + microseconds(latencyUs_);
        ++incomingOut_;
        while (present() && Clock::now() < frame) {
            readable_.wait_until(lock.Native(), frame);
        }
        // Taken back before the checks below, so the count stays right on each way out.
        --incomingOut_;
        readable_.notify_all();  // the writers waiting for room
    } else {
        frame = Clock::now();
    }
    if (!present()) {
        return -1;
    }
    // Counted before refusals, so a refused report counts too. The report that triggers the unplug
    // does not reach the firmware.
    if (unplugAtOutput_ > 0 && --unplugAtOutput_ == 0) {
        LeaveBusLocked();
        return -1;
    }
    if (refuseOutput_ > 0) {
        --refuseOutput_;
        return -1;
    }
    if (FirmwareBehaviour *firmware = ActiveLocked()) {
        // The firmware gets the frame's time and not the current one, which keeps its timing free
        // of thread delays.
        firmware->OnOutputReport(*this, report, length, frame);
    }
    return static_cast<int>(length);
}

// Returns the bytes copied, 0 at the deadline, or -1 when the device is gone, the session was
// cancelled or an error was injected.
int UsbDevice::HostRead(const std::atomic<uint64_t> &generation, uint8_t *buffer, size_t length, int timeoutMs) {
    platform::MutexLock lock(mutex_);
    Clock::time_point deadline = timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + milliseconds(timeoutMs);
    for (;;) {
        if (!plugged_ || generation.load() != generation_) {
            return -1;
        }
        // Taken before the queue is looked at, so an injected error costs no report: the next read
        // can still get it.
        if (readErrors_ > 0) {
            --readErrors_;
            return -1;
        }
        Clock::time_point now = Clock::now();
        // The report due first goes in its frame, or the first frame after
        // the last report's (reports the host did not read yet have still
        // crossed the bus at their frames: the host's queue keeps them).
        Clock::time_point ready = Clock::time_point::max();
        auto next = outgoing_.begin();
        if (next != outgoing_.end()) {
            ready = FrameAtOrAfter(next->first);
            if (latencyUs_ > 0) {
                // One report per frame: two due at 3000 us go at 3000 and 4000.
                ready = std::max(ready, lastInFrame_ + microseconds(latencyUs_));
            }
            // If the first report yields, the first one that does not yield and is due by the same
            // frame overtakes it. The yielding report stays queued for a later frame.
            for (auto it = next; next->second.yields && it != outgoing_.end() && it->first <= ready; ++it) {
                if (!it->second.yields) {
                    next = it;
                }
            }
        }
        if (ready <= now) {
            // Set to the report's frame, not to now: reports for frames 3000, 4000 and 5000 can
            // all be read at once at 7000.
            lastInFrame_ = ready;
            ++inputReportsSent_;
            Bytes report = std::move(next->second.report);
            outgoing_.erase(next);
            // A report longer than the buffer is cut and its rest is lost.
            size_t n = std::min(report.size(), length);
            if (n > 0) {
                std::memcpy(buffer, report.data(), n);
            }
            return static_cast<int>(n);
        }
        if (now >= deadline) {
            return 0;
        }
        Clock::time_point until = std::min(deadline, ready);
        if (until == Clock::time_point::max()) {
            readable_.wait(lock.Native());  // idle: only a report, an unplug or a cancel wakes it
        } else {
            readable_.wait_until(lock.Native(), until);
        }
    }
}

// Ties the session to the device's present generation. generation_ is set through device_, so
// device_ has to be declared first.
HostSession::HostSession(std::shared_ptr<UsbDevice> device)
    : device_(std::move(device)), generation_(device_->Generation()) {}

HostSession::~HostSession() {
    // The pump thread uses this object, so it is made to end and joined first. The session must
    // therefore not be destroyed from inside sink or ended, where the thread would join itself.
    Cancel();
    if (pump_.joinable()) {
        pump_.join();
    }
}

bool HostSession::Open() const {
    return !cancelled_ && device_->Plugged() && device_->Generation() == generation_.load();
}

int HostSession::Write(const uint8_t *report, size_t length, int timeoutMs) {
    if (cancelled_) {
        return -1;
    }
    return device_->HostWrite(generation_, report, length, timeoutMs);
}

int HostSession::Read(uint8_t *buffer, size_t length, int timeoutMs) {
    if (cancelled_) {
        return -1;
    }
    return device_->HostRead(generation_, buffer, length, timeoutMs);
}

void HostSession::Cancel() {
    cancelled_ = true;
    // A read in progress sees another generation and ends.
    generation_ = 0;
    // Takes the device's mutex, so a reader either sees the change before it waits or is woken by
    // this.
    device_->WakeReaders();
}

void HostSession::Pump(std::function<void(const Bytes &report)> sink, std::function<void()> ended) {
    // One pump per session: the thread stays joinable after it has ended, so a later call does
    // nothing either.
    if (pump_.joinable()) {
        return;
    }
    pump_ = std::thread([this, sink = std::move(sink), ended = std::move(ended)] {
        // Room for any report a fault injects, not only 64 bytes.
        constexpr size_t kRoom = 1024;
        Bytes report(kRoom);
        for (;;) {
            // The last pass shrank the buffer to its report, so it is widened again before
            // reading.
            report.resize(kRoom);
            int n = Read(report.data(), report.size(), -1);
            if (n < 0) {
                break;
            }
            report.resize(static_cast<size_t>(n));
            // Called on the pump thread without the device's lock, so the sink may write to the
            // device.
            sink(report);
        }
        // Reached on an unplug or a cancel, and also after one injected read error, which ends the
        // pump for good.
        if (ended) {
            ended();
        }
    });
}

}  // namespace qbx::virt
