// The virtual adapter: a software adapter behind the HID backend interface
// that keeps the adapter's firmware contract (every command answered by a
// reply or error packet with the same code), sends payload and interrupt
// packets on its own, and lets tests inject faults.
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
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "link/Packet.h"

namespace qbx::virt {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

struct AdapterOptions {
    std::string serialNumber;
    uint8_t firmware[4] = {2, 6, 3, 0};
    int controllerType = 1;
    bool loader = false;          // waiting in its bootstrap loader
    int latencyUs = 1000;         // one USB frame each way; 0: immediate
    std::vector<int> errorList;   // codes reported by the error list
};

// Parses "SERIAL[:key=value|:flag]..." (one adapter of QBX_VIRTUAL).
std::optional<AdapterOptions> ParseAdapterSpec(const std::string &entry, std::string *error = nullptr);

// A command as the adapter received it.
struct Request {
    uint8_t command = 0;
    uint8_t sequence = 0;
    Bytes payload;
    Clock::time_point time;  // when the adapter received it
};

// The answer a handler gives. By default an empty reply (REP).
struct Reply {
    bool send = true;        // false: the command is not answered
    int8_t status = 0;       // non-zero: an error packet with this status
    Bytes payload;
    int delayUs = 0;         // sent this much later (a target that stretches the clock)
};

enum class Fault {
    Drop,           // the reply is not sent
    Delay,          // the reply is sent delayUs later
    Duplicate,      // the reply is sent twice
    BadPec,         // the reply's PEC is wrong
    BadMarker,      // the reply's marker is not 0x54
    Oversize,       // the reply declares a payload of 55 bytes
    ShortReport,    // the report carrying the reply is 9 bytes long
    WrongReportId,  // the report carrying the reply has report ID 0x3E
};

// For handlers: false when the request carries fewer than needed payload
// bytes, and the reply is then an ERR_BAD_PACKET_SIZE error, as the
// firmware answers a malformed command.
bool PayloadHolds(const Request &request, size_t needed, Reply &reply);

class VirtualAdapter;
using CommandHandler = std::function<void(VirtualAdapter &, const Request &, Reply &)>;

class VirtualAdapter : public std::enable_shared_from_this<VirtualAdapter> {
public:
    explicit VirtualAdapter(AdapterOptions options);
    ~VirtualAdapter();

    // Identity and state.
    std::string SerialNumber() const;
    std::string Path() const;
    bool Plugged() const;
    bool InLoader() const;
    uint16_t ProductId() const;
    AdapterOptions Options() const;
    void SetFirmwareVersion(int major, int minor, int build, int revision);
    void SetControllerType(int type);
    void SetErrorList(std::vector<int> codes);
    void SetLatencyUs(int latencyUs);

    // Commands: a family installs its handler for a code.
    void Handle(uint8_t command, CommandHandler handler);
    // Per-adapter state of a family, created on first use. Handlers run with
    // the adapter locked; tests that touch state use WithLock.
    template <class T>
    T &State() {
        auto &slot = states_[std::type_index(typeid(T))];
        if (!slot) {
            slot = std::shared_ptr<void>(new T(), [](void *p) { delete static_cast<T *>(p); });
        }
        return *static_cast<T *>(slot.get());
    }
    template <class F>
    auto WithLock(F f) {
        std::lock_guard lock(mutex_);
        return f(*this);
    }

    // Every command received, in order.
    std::vector<Request> Received() const;
    std::optional<Request> LastReceived(uint8_t command) const;
    size_t ReceivedCount(uint8_t command) const;
    void ClearReceived();

    // Unsolicited packets, after delay (from now) or at a given time.
    void SendPayload(uint8_t command, const Bytes &payload, std::chrono::microseconds delay = {});
    void SendInterrupt(int channel, int value, std::chrono::microseconds delay = {});
    void SendPacketAt(Clock::time_point due, uint8_t type, uint8_t command, const Bytes &payload,
                      uint8_t sequence = 0, int8_t status = 0);
    // The same from inside a handler (the adapter is locked there).
    void Emit(Clock::time_point due, uint8_t type, uint8_t command, const Bytes &payload);
    // The time of the USB frame after t (t itself with no latency).
    Clock::time_point NextFrame(Clock::time_point t) const;
    // From inside a handler: withdraws the packets of this type and command
    // not yet sent (a stream that a new command restarts).
    void Withdraw(uint8_t type, uint8_t command);

    // Faults, applied to the next count replies.
    void Inject(Fault fault, int count = 1, int delayUs = 0);
    // Answers every later command code with an error packet (status 0 clears).
    void FailCommand(uint8_t command, int8_t status);
    // A raw input report as the host will read it (any length).
    void InjectReport(const Bytes &report);
    // The next count reads fail as if the device had an I/O error.
    void InjectReadErrors(int count);
    void ClearFaults();

    // Leaves and joins the bus; open connections to it are lost.
    void Unplug();
    void Replug();
    // Drops off the bus and comes back after delay, in its loader or not.
    void Reenumerate(bool loader, std::chrono::microseconds delay);
    // The same from inside a handler (the adapter is locked there).
    void ReenumerateLocked(bool loader, std::chrono::microseconds delay);
    // Waits until the adapter is on the bus, in its loader or not as asked,
    // or the deadline has passed; returns whether it is.
    bool WaitPlugged(bool loader, Clock::time_point deadline) const;

    // Backend side (the connection of the HID backend).
    uint64_t Generation() const;
    int HostWrite(uint64_t generation, const uint8_t *report, size_t length);
    // generation is re-read while waiting: the connection sets it to 0 to
    // end a read when it closes.
    int HostRead(const std::atomic<uint64_t> &generation, uint8_t *buffer, size_t length, int timeoutMs);
    void WakeReaders();

private:
    struct Outgoing {
        Bytes report;
    };
    struct FaultEntry {
        Fault fault;
        int delayUs;
    };

    void Process(const Request &request);  // mutex_ held
    void QueueReply(const Request &request, const Reply &reply);  // mutex_ held
    void QueueReport(Clock::time_point due, Bytes report);  // mutex_ held
    Bytes MakeReport(uint8_t type, uint8_t command, const Bytes &payload, uint8_t sequence, int8_t status) const;
    void BuiltIn();  // the commands every adapter answers
    void Reenumerated(bool loader);

    mutable std::mutex mutex_;
    std::condition_variable readable_;
    mutable std::condition_variable presence_;  // plugged or re-enumerated
    AdapterOptions options_;
    bool plugged_ = true;
    uint64_t generation_ = 1;
    std::map<uint8_t, CommandHandler> handlers_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<Request> received_;
    std::multimap<Clock::time_point, Outgoing> outgoing_;
    std::vector<FaultEntry> faults_;
    std::map<uint8_t, int8_t> failing_;
    int readErrors_ = 0;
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

private:
    VirtualBus();
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VirtualAdapter>> adapters_;
};

}  // namespace qbx::virt
