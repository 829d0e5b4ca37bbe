// The adapter's application firmware behind a virtual USB device: it keeps
// the packet contract (every command answered by a reply or an error packet
// with the same code), sends payload and interrupt packets on its own and
// injects packet-level faults. The command families install their simulated
// targets as command handlers and per-adapter state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

#include "virtual/FirmwareBehaviour.h"
#include "virtual/RequestQueue.h"

namespace qbx::virt {

// A command as the adapter received it.
struct Request {
    uint8_t command = 0;
    uint8_t sequence = 0;
    Bytes payload;
    Clock::time_point time;  // when the adapter received it
};

// The answer a handler gives. By default an empty reply (REP).
struct Reply {
    bool send = true;   // false: the command is not answered
    int8_t status = 0;  // non-zero: an error packet with this status
    Bytes payload;
    // The time the command keeps the firmware busy before it answers (its
    // bus time, a target that stretches the clock): the firmware carries its
    // requests out one after another (RequestQueue).
    int delayUs = 0;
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

struct ApplicationSettings {
    FirmwareVersion firmware = {2, 6, 3, 0};
    int controllerType = 1;
    std::vector<int> errorList;  // codes reported by the error list
    // How long a restart or loader entry keeps the device off the bus.
    std::chrono::microseconds reenumerateDelay{std::chrono::milliseconds(20)};
    // Transfers take the time their bits need at the bus clock.
    bool busTime = true;
    // Requests held at once (the one being carried out included).
    int queueDepth = 2;
};

// Everything here is used with the device locked.
class ApplicationFirmware final : public FirmwareBehaviour {
public:
    // adapter: the device it runs on, handed to the command handlers.
    ApplicationFirmware(VirtualAdapter &adapter, ApplicationSettings settings);

    uint16_t ProductId() const override { return 0x0301; }
    bool HasSerialNumber() const override { return true; }
    std::wstring ProductName() const override { return L"Quobrix USB adapter (virtual)"; }
    void OnOutputReport(Device &device, const uint8_t *report, size_t length, Clock::time_point at) override;
    void OnStart(Device &device, const std::optional<FirmwareVersion> &version) override;
    Clock::time_point RoomAt(Clock::time_point now, int incoming) override;

    ApplicationSettings &Settings() { return settings_; }
    void Handle(uint8_t command, CommandHandler handler);
    std::shared_ptr<void> &StateSlot(std::type_index type) { return states_[type]; }

    std::vector<Request> &Received() { return received_; }

    // An input report carrying one packet.
    static Bytes MakeReport(uint8_t type, uint8_t command, const Bytes &payload, uint8_t sequence, int8_t status);
    // Queues a packet at due on the device; yields: see Device::SendReport.
    void Emit(Clock::time_point due, uint8_t type, uint8_t command, const Bytes &payload, uint8_t sequence = 0,
              int8_t status = 0, bool yields = false);
    // Withdraws the packets of this type and command not yet sent.
    void Withdraw(uint8_t type, uint8_t command);

    // Faults, applied to the next count replies.
    void Inject(Fault fault, int count, int delayUs);
    // Answers every later command code with an error packet (status 0 clears).
    void FailCommand(uint8_t command, int8_t status);
    void ClearFaults();

private:
    struct FaultEntry {
        Fault fault;
        int delayUs;
    };

    void BuiltIn();  // the commands every adapter answers
    void Process(const Request &request);
    void QueueReply(const Request &request, const Reply &reply, Clock::time_point done);

    VirtualAdapter &adapter_;
    Device &device_;
    ApplicationSettings settings_;
    std::map<uint8_t, CommandHandler> handlers_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<Request> received_;
    std::vector<FaultEntry> faults_;
    std::map<uint8_t, int8_t> failing_;
    RequestQueue queue_;
};

}  // namespace qbx::virt
