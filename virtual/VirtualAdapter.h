// The virtual adapter: a software adapter behind the HID backend interface.
// A USB device (UsbDevice.h) runs the application firmware
// (ApplicationFirmware.h) or its bootstrap loader (FirmwareBehaviour.h).
//
// Command families add their simulated targets through the list of
// virtual/DefaultTargets.h; a test reaches an adapter with
// VirtualBus::Instance().Find(serial).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "link/Packet.h"
#include "platform/Mutex.h"
#include "virtual/ApplicationFirmware.h"
#include "virtual/UsbDevice.h"

namespace qbx::virt {

struct AdapterOptions {
    std::string serialNumber;
    uint8_t firmware[4] = {2, 6, 3, 0};
    int controllerType = 1;
    bool loader = false;         // waiting in its bootstrap loader
    int latencyUs = 1000;        // the USB frame; 0: reports pass at once
    int reenumerateMs = 20;      // off the bus after a restart or loader entry
    std::vector<int> errorList;  // codes reported by the error list
    // Bus transfers take their bit time, flash work its time in the loader;
    // unset: on, except with latencyUs 0 (a fast adapter).
    std::optional<bool> busTime;
    std::optional<bool> flashTime;
    int segmentEraseUs = 12000;  // one 512-byte flash segment
    int massEraseUs = 25000;
    int programWordUs = 40;  // one 16-bit flash word
    int queueDepth = 2;      // requests the application holds at once
    // The loader in ROM carries out every command, not only what it takes to
    // start the RAM loader.
    bool fullRomLoader = false;
    // Each arrival (a restart, loader entry, replug) is a new device node,
    // as after a USB reset; new_node=0 keeps one path for every stay.
    bool newNodes = true;

    bool BusTimeOn() const { return busTime.value_or(latencyUs > 0); }
    bool FlashTimeOn() const { return flashTime.value_or(latencyUs > 0); }
};

// Parses "SERIAL[:key=value|:flag]..." (one adapter of QBX_VIRTUAL).
std::optional<AdapterOptions> ParseAdapterSpec(const std::string &entry, std::string *error = nullptr);

class VirtualAdapter;

// A virtual adapter: a USB device with the adapter's application firmware
// and its bootstrap loader behind it. The application's commands, state and
// packet faults are reached through the adapter itself, as the command
// families and tests have always done.
class VirtualAdapter : public UsbDevice {
public:
    explicit VirtualAdapter(AdapterOptions options);
    ~VirtualAdapter() override;

    // Identity and state.
    bool InLoader() const;
    // The options it was made with, its application's settings as they are now.
    AdapterOptions Options() const;
    void SetFirmwareVersion(int major, int minor, int build, int revision);
    void SetControllerType(int type);
    void SetErrorList(std::vector<int> codes);
    // How long a restart or loader entry keeps the adapter off the bus.
    void SetReenumerateDelay(std::chrono::microseconds delay);
    // The same, read from inside a handler (the adapter is locked there).
    std::chrono::microseconds ReenumerateDelayLocked() const;

    // From inside a handler: the command's transfer keeps the bus busy this
    // long before the adapter answers (when the adapter models bus time).
    void AddBusTime(Reply &reply, std::chrono::microseconds time) const;

    // Commands: a family installs its handler for a code.
    void Handle(uint8_t command, CommandHandler handler);
    // Per-adapter state of a family, created on first use. Handlers run with
    // the adapter locked; tests that touch state use WithLock.
    template <class T>
    T &State() {
        auto &slot = application_->StateSlot(std::type_index(typeid(T)));
        if (!slot) {
            slot = std::shared_ptr<void>(new T(), [](void *p) { delete static_cast<T *>(p); });
        }
        return *static_cast<T *>(slot.get());
    }
    template <class F>
    auto WithLock(F f) {
        platform::MutexLock lock(mutex_);
        return f(*this);
    }

    // Every command the application received, in order.
    std::vector<Request> Received() const;
    std::optional<Request> LastReceived(uint8_t command) const;
    size_t ReceivedCount(uint8_t command) const;
    void ClearReceived();

    // Unsolicited packets, after delay (from now) or at a given time.
    void SendPayload(uint8_t command, const Bytes &payload, std::chrono::microseconds delay = {});
    void SendInterrupt(int channel, int value, std::chrono::microseconds delay = {});
    void SendPacketAt(Clock::time_point due, uint8_t type, uint8_t command, const Bytes &payload,
                      uint8_t sequence = 0, int8_t status = 0);
    // From inside a handler (the adapter is locked there): a packet the
    // firmware sends on its own, which lets a reply due go first (see
    // Device::SendReport). The packets above keep their order with replies.
    void Emit(Clock::time_point due, uint8_t type, uint8_t command, const Bytes &payload);
    // From inside a handler: withdraws the packets of this type and command
    // not yet sent (a stream that a new command restarts).
    void Withdraw(uint8_t type, uint8_t command);

    // Packet faults of the application, applied to the next count replies.
    void Inject(Fault fault, int count = 1, int delayUs = 0);
    // Answers every later command code with an error packet (status 0 clears).
    void FailCommand(uint8_t command, int8_t status);
    // Clears the application's and the device's faults.
    void ClearFaults();

    using UsbDevice::Reenumerate;
    using UsbDevice::WaitPlugged;
    // Drops off the bus and comes back after delay, in its loader or not.
    void Reenumerate(bool loader, std::chrono::microseconds delay);
    // The same from inside a handler (the adapter is locked there).
    void ReenumerateLocked(bool loader, std::chrono::microseconds delay);
    bool WaitPlugged(bool loader, Clock::time_point deadline) const;

    // The loader in its slot, for tests (use it under WithLock).
    FirmwareBehaviour *Loader() const REQUIRES(mutex_) { return Behaviour(Firmware::Loader); }

    // The bus's listener on this adapter (VirtualBus).
    void SetBusListener(int id) { busListener_ = id; }
    int BusListener() const { return busListener_; }

private:
    AdapterOptions options_;            // as made
    ApplicationFirmware *application_;  // owned by the device's slot
    std::atomic<int> busListener_{0};
};

// All virtual adapters of the process. Configured from QBX_VIRTUAL at first use.
class VirtualBus {
public:
    static VirtualBus &Instance();

    // Replaces all adapters by those listed (QBX_VIRTUAL syntax). Returns
    // false (and keeps nothing) on a syntax error.
    bool Reset(const std::string &adapters, std::string *error = nullptr);
    std::shared_ptr<VirtualAdapter> Add(AdapterOptions options);
    void Remove(const std::string &serialNumber);
    std::shared_ptr<VirtualAdapter> Find(const std::string &serialNumber) const;
    std::shared_ptr<VirtualAdapter> FindPath(const std::string &path) const;
    std::vector<std::shared_ptr<VirtualAdapter>> Adapters() const;

    // Arrivals and removals of every adapter of the bus: added, removed,
    // unplugged, replugged, re-enumerated. The rules of PlugListener hold
    // (called with the adapter locked: queue the event and return).
    int Subscribe(PlugListener listener);
    // No call to the listener is in progress when this returns.
    void Unsubscribe(int id);

private:
    VirtualBus();
    std::shared_ptr<VirtualAdapter> Attach(std::shared_ptr<VirtualAdapter> adapter);
    void Detach(VirtualAdapter &adapter);
    void Announce(const PlugEvent &event);

    mutable platform::Mutex mutex_;
    std::vector<std::shared_ptr<VirtualAdapter>> adapters_ GUARDED_BY(mutex_);
    platform::Mutex listenersMutex_;  // taken after an adapter's lock
    std::map<int, PlugListener> listeners_ GUARDED_BY(listenersMutex_);
    int nextListener_ GUARDED_BY(listenersMutex_) = 1;
};

}  // namespace qbx::virt
