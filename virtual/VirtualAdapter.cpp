#include "virtual/VirtualAdapter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "link/Commands.h"
#include "quobrix/quobrix.h"
#include "virtual/DefaultTargets.h"

namespace qbx::virt {
namespace {

using namespace std::chrono;

bool ParseInt(const std::string &text, int &value) {
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (*end != 0) {
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

std::vector<std::string> Split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

bool PayloadHolds(const Request &request, size_t needed, Reply &reply) {
    if (request.payload.size() >= needed) {
        return true;
    }
    reply.status = ERR_BAD_PACKET_SIZE;
    return false;
}

std::optional<AdapterOptions> ParseAdapterSpec(const std::string &entry, std::string *error) {
    auto fail = [&](const std::string &why) -> std::optional<AdapterOptions> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    std::vector<std::string> parts = Split(entry, ':');
    if (parts.empty() || parts[0].empty()) {
        return fail("a virtual adapter needs a serial number: '" + entry + "'");
    }
    AdapterOptions options;
    options.serialNumber = parts[0];
    if (options.serialNumber.size() > 39) {
        return fail("serial number longer than 39 characters: '" + parts[0] + "'");
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string &option = parts[i];
        size_t eq = option.find('=');
        std::string key = option.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
        int number = 0;
        if (key == "bsl" && eq == std::string::npos) {
            options.loader = true;
        } else if (key == "fw") {
            std::vector<std::string> fields = Split(value, '.');
            if (fields.size() != 4) {
                return fail("fw wants four numbers a.b.c.d: '" + value + "'");
            }
            for (size_t f = 0; f < 4; ++f) {
                if (!ParseInt(fields[f], number) || number < 0 || number > 255) {
                    return fail("fw field out of range: '" + value + "'");
                }
                options.firmware[f] = static_cast<uint8_t>(number);
            }
        } else if (key == "type" && ParseInt(value, number)) {
            options.controllerType = number;
        } else if (key == "latency_us" && ParseInt(value, number) && number >= 0) {
            options.latencyUs = number;
        } else if (key == "errors") {
            for (const std::string &code : Split(value, '/')) {
                if (!ParseInt(code, number)) {
                    return fail("errors wants codes separated by '/': '" + value + "'");
                }
                options.errorList.push_back(number);
            }
        } else {
            return fail("unknown option '" + option + "' of virtual adapter " + parts[0]);
        }
    }
    return options;
}

VirtualAdapter::VirtualAdapter(AdapterOptions options) : options_(std::move(options)) {
    BuiltIn();
    std::lock_guard lock(mutex_);
    for (const DefaultTarget &target : DefaultTargets()) {
        target.install(*this);
    }
}

VirtualAdapter::~VirtualAdapter() = default;

std::string VirtualAdapter::SerialNumber() const {
    std::lock_guard lock(mutex_);
    return options_.serialNumber;
}

std::string VirtualAdapter::Path() const {
    std::lock_guard lock(mutex_);
    return "virtual:" + options_.serialNumber;
}

bool VirtualAdapter::Plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

bool VirtualAdapter::InLoader() const {
    std::lock_guard lock(mutex_);
    return options_.loader;
}

uint16_t VirtualAdapter::ProductId() const { return InLoader() ? 0x0200 : 0x0301; }

AdapterOptions VirtualAdapter::Options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

void VirtualAdapter::SetFirmwareVersion(int major, int minor, int build, int revision) {
    std::lock_guard lock(mutex_);
    options_.firmware[0] = static_cast<uint8_t>(major);
    options_.firmware[1] = static_cast<uint8_t>(minor);
    options_.firmware[2] = static_cast<uint8_t>(build);
    options_.firmware[3] = static_cast<uint8_t>(revision);
}

void VirtualAdapter::SetControllerType(int type) {
    std::lock_guard lock(mutex_);
    options_.controllerType = type;
}

void VirtualAdapter::SetErrorList(std::vector<int> codes) {
    std::lock_guard lock(mutex_);
    options_.errorList = std::move(codes);
}

void VirtualAdapter::SetLatencyUs(int latencyUs) {
    std::lock_guard lock(mutex_);
    options_.latencyUs = latencyUs;
}

void VirtualAdapter::Handle(uint8_t command, CommandHandler handler) { handlers_[command] = std::move(handler); }

void VirtualAdapter::BuiltIn() {
    using namespace qbx::link;
    Handle(Cmd_FirmwareVersion_Read, [](VirtualAdapter &a, const Request &, Reply &reply) {
        reply.payload.assign(a.options_.firmware, a.options_.firmware + 4);
    });
    Handle(Cmd_Status_GetControllerType, [](VirtualAdapter &a, const Request &, Reply &reply) {
        reply.payload = {static_cast<uint8_t>(a.options_.controllerType)};
    });
    Handle(Cmd_GetErrorList, [](VirtualAdapter &a, const Request &, Reply &reply) {
        const std::vector<int> &codes = a.options_.errorList;
        size_t n = std::min<size_t>(codes.size(), 16);
        reply.payload.assign(17, 0);
        reply.payload[0] = static_cast<uint8_t>(n);
        for (size_t i = 0; i < n; ++i) {
            reply.payload[1 + i] = static_cast<uint8_t>(static_cast<int8_t>(codes[i]));
        }
    });
}

std::vector<Request> VirtualAdapter::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::optional<Request> VirtualAdapter::LastReceived(uint8_t command) const {
    std::lock_guard lock(mutex_);
    for (auto it = received_.rbegin(); it != received_.rend(); ++it) {
        if (it->command == command) {
            return *it;
        }
    }
    return std::nullopt;
}

size_t VirtualAdapter::ReceivedCount(uint8_t command) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(received_.begin(), received_.end(), [&](const Request &r) { return r.command == command; }));
}

void VirtualAdapter::ClearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

Clock::time_point VirtualAdapter::NextFrame(Clock::time_point t) const {
    int period = options_.latencyUs;
    if (period <= 0) {
        return t;
    }
    auto since = duration_cast<microseconds>(t.time_since_epoch()).count();
    auto next = (since / period + 1) * period;
    return Clock::time_point(duration_cast<Clock::duration>(microseconds(next)));
}

Bytes VirtualAdapter::MakeReport(uint8_t type, uint8_t command, const Bytes &payload, uint8_t sequence,
                                 int8_t status) const {
    link::PACKET packet{};
    packet.marker = link::kPacketMarker;
    packet.length = static_cast<uint8_t>(std::min(payload.size(), link::kMaxPayload));
    packet.type = type;
    packet.sequence = sequence;
    packet.status = static_cast<uint8_t>(status);
    packet.command = command;
    if (packet.length > 0) {  // an empty payload may have no storage at all
        std::memcpy(packet.payload, payload.data(), packet.length);
    }
    packet.pec = link::PacketPec(packet);
    Bytes report(64, 0);
    link::BuildReport(packet, report.data());
    return report;
}

void VirtualAdapter::QueueReport(Clock::time_point due, Bytes report) {
    outgoing_.emplace(due, Outgoing{std::move(report)});
    readable_.notify_all();
}

void VirtualAdapter::SendPacketAt(Clock::time_point due, uint8_t type, uint8_t command, const Bytes &payload,
                                  uint8_t sequence, int8_t status) {
    std::lock_guard lock(mutex_);
    QueueReport(due, MakeReport(type, command, payload, sequence, status));
}

void VirtualAdapter::Emit(Clock::time_point due, uint8_t type, uint8_t command, const Bytes &payload) {
    QueueReport(due, MakeReport(type, command, payload, 0, 0));
}

void VirtualAdapter::Withdraw(uint8_t type, uint8_t command) {
    // The report carries the packet from byte 2: type at 2 + 3, command at 2 + 7.
    std::erase_if(outgoing_, [&](const auto &entry) {
        const Bytes &report = entry.second.report;
        return report.size() >= 10 && report[5] == type && report[9] == command;
    });
}

void VirtualAdapter::SendPayload(uint8_t command, const Bytes &payload, microseconds delay) {
    std::lock_guard lock(mutex_);
    QueueReport(NextFrame(Clock::now() + delay), MakeReport(link::PacketPld, command, payload, 0, 0));
}

void VirtualAdapter::SendInterrupt(int channel, int value, microseconds delay) {
    std::lock_guard lock(mutex_);
    Bytes payload = {static_cast<uint8_t>(channel), static_cast<uint8_t>(value)};
    QueueReport(NextFrame(Clock::now() + delay), MakeReport(link::PacketInt, link::Cmd_Interrupt_Received, payload, 0, 0));
}

void VirtualAdapter::Inject(Fault fault, int count, int delayUs) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) {
        faults_.push_back({fault, delayUs});
    }
}

void VirtualAdapter::FailCommand(uint8_t command, int8_t status) {
    std::lock_guard lock(mutex_);
    if (status == 0) {
        failing_.erase(command);
    } else {
        failing_[command] = status;
    }
}

void VirtualAdapter::InjectReport(const Bytes &report) {
    std::lock_guard lock(mutex_);
    QueueReport(NextFrame(Clock::now()), report);
}

void VirtualAdapter::InjectReadErrors(int count) {
    std::lock_guard lock(mutex_);
    readErrors_ += count;
    readable_.notify_all();
}

void VirtualAdapter::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    failing_.clear();
    readErrors_ = 0;
}

void VirtualAdapter::Unplug() {
    std::lock_guard lock(mutex_);
    plugged_ = false;
    ++generation_;
    outgoing_.clear();
    readable_.notify_all();
}

void VirtualAdapter::Replug() {
    std::lock_guard lock(mutex_);
    plugged_ = true;
    ++generation_;
    outgoing_.clear();
    presence_.notify_all();
}

void VirtualAdapter::Reenumerated(bool loader) {
    options_.loader = loader;
    plugged_ = true;
    ++generation_;
    outgoing_.clear();
    presence_.notify_all();
}

void VirtualAdapter::Reenumerate(bool loader, microseconds delay) {
    std::lock_guard lock(mutex_);
    ReenumerateLocked(loader, delay);
}

bool VirtualAdapter::WaitPlugged(bool loader, Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return presence_.wait_until(lock, deadline, [&] { return plugged_ && options_.loader == loader; });
}

void VirtualAdapter::ReenumerateLocked(bool loader, microseconds delay) {
    plugged_ = false;
    ++generation_;
    outgoing_.clear();
    readable_.notify_all();
    // The device comes back on its own, as hardware does after a reset.
    std::weak_ptr<VirtualAdapter> self = weak_from_this();
    std::thread([self, loader, delay] {
        std::this_thread::sleep_for(delay);
        if (auto adapter = self.lock()) {
            std::lock_guard lock(adapter->mutex_);
            adapter->Reenumerated(loader);
        }
    }).detach();
}

uint64_t VirtualAdapter::Generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void VirtualAdapter::WakeReaders() {
    std::lock_guard lock(mutex_);
    readable_.notify_all();
}

void VirtualAdapter::Process(const Request &request) {
    received_.push_back(request);
    Reply reply;
    if (auto failing = failing_.find(request.command); failing != failing_.end()) {
        reply.status = failing->second;
    } else if (auto handler = handlers_.find(request.command); handler != handlers_.end()) {
        handler->second(*this, request, reply);
    }
    if (reply.send) {
        QueueReply(request, reply);
    }
}

void VirtualAdapter::QueueReply(const Request &request, const Reply &reply) {
    uint8_t type = reply.status ? link::PacketErr : link::PacketRep;
    Bytes report = MakeReport(type, request.command, reply.status ? Bytes{} : reply.payload, request.sequence,
                              reply.status);
    Clock::time_point due = NextFrame(request.time + microseconds(reply.delayUs));
    int copies = 1;
    if (!faults_.empty()) {
        FaultEntry fault = faults_.front();
        faults_.erase(faults_.begin());
        switch (fault.fault) {
        case Fault::Drop:
            return;
        case Fault::Delay:
            due += microseconds(fault.delayUs);
            break;
        case Fault::Duplicate:
            copies = 2;
            break;
        case Fault::BadPec:
            report[3] ^= 0x5A;
            break;
        case Fault::BadMarker:
            report[2] = 0x55;
            break;
        case Fault::Oversize:
            report[4] = 55;
            break;
        case Fault::ShortReport:
            report.resize(9);
            break;
        case Fault::WrongReportId:
            report[0] = 0x3E;
            break;
        }
    }
    for (int i = 0; i < copies; ++i) {
        QueueReport(due, report);
    }
}

int VirtualAdapter::HostWrite(uint64_t generation, const uint8_t *report, size_t length) {
    std::lock_guard lock(mutex_);
    if (!plugged_ || generation != generation_) {
        return -1;
    }
    if (length < 2 || report[0] != link::kReportId) {
        return static_cast<int>(length);  // not a packet: ignored, as firmware would
    }
    link::PACKET packet{};
    size_t n = std::min<size_t>(report[1], std::min<size_t>(length - 2, sizeof packet));
    std::memcpy(&packet, report + 2, n);
    if (link::CheckPacket(packet) != 0 || packet.type != link::PacketCmd) {
        return static_cast<int>(length);
    }
    Request request;
    request.command = packet.command;
    request.sequence = packet.sequence;
    request.payload.assign(packet.payload, packet.payload + packet.length);
    request.time = NextFrame(Clock::now());
    Process(request);
    return static_cast<int>(length);
}

int VirtualAdapter::HostRead(const std::atomic<uint64_t> &generation, uint8_t *buffer, size_t length,
                             int timeoutMs) {
    std::unique_lock lock(mutex_);
    Clock::time_point deadline = timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + milliseconds(timeoutMs);
    for (;;) {
        if (!plugged_ || generation.load() != generation_) {
            return -1;
        }
        if (readErrors_ > 0) {
            --readErrors_;
            return -1;
        }
        Clock::time_point now = Clock::now();
        if (!outgoing_.empty() && outgoing_.begin()->first <= now) {
            Bytes report = std::move(outgoing_.begin()->second.report);
            outgoing_.erase(outgoing_.begin());
            size_t n = std::min(report.size(), length);
            if (n > 0) {  // an empty report has no storage at all
                std::memcpy(buffer, report.data(), n);
            }
            return static_cast<int>(n);
        }
        if (now >= deadline) {
            return 0;
        }
        Clock::time_point until = deadline;
        if (!outgoing_.empty() && outgoing_.begin()->first < until) {
            until = outgoing_.begin()->first;
        }
        if (until == Clock::time_point::max()) {
            readable_.wait(lock);  // idle: only a report, an unplug or a cancel wakes it
        } else {
            readable_.wait_until(lock, until);
        }
    }
}

VirtualBus &VirtualBus::Instance() {
    static VirtualBus bus;
    return bus;
}

VirtualBus::VirtualBus() {
    const char *adapters = std::getenv("QBX_VIRTUAL");
    if (adapters && *adapters) {
        std::string error;
        if (!Reset(adapters, &error)) {
            std::fprintf(stderr, "libquobrix: QBX_VIRTUAL ignored: %s\n", error.c_str());
        }
    }
}

bool VirtualBus::Reset(const std::string &adapters, std::string *error) {
    std::vector<AdapterOptions> parsed;
    for (const std::string &item : Split(adapters, ',')) {
        if (item.empty()) {
            continue;
        }
        auto options = ParseAdapterSpec(item, error);
        if (!options) {
            return false;
        }
        parsed.push_back(*options);
    }
    std::vector<std::shared_ptr<VirtualAdapter>> fresh;
    for (AdapterOptions &options : parsed) {
        fresh.push_back(std::make_shared<VirtualAdapter>(std::move(options)));
    }
    std::vector<std::shared_ptr<VirtualAdapter>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(adapters_);
        adapters_ = std::move(fresh);
    }
    for (auto &adapter : old) {
        adapter->Unplug();
    }
    return true;
}

std::shared_ptr<VirtualAdapter> VirtualBus::Add(AdapterOptions options) {
    auto adapter = std::make_shared<VirtualAdapter>(std::move(options));
    std::lock_guard lock(mutex_);
    adapters_.push_back(adapter);
    return adapter;
}

void VirtualBus::Remove(const std::string &serialNumber) {
    std::shared_ptr<VirtualAdapter> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(adapters_.begin(), adapters_.end(),
                               [&](const auto &a) { return a->SerialNumber() == serialNumber; });
        if (it == adapters_.end()) {
            return;
        }
        removed = *it;
        adapters_.erase(it);
    }
    removed->Unplug();
}

std::shared_ptr<VirtualAdapter> VirtualBus::Find(const std::string &serialNumber) const {
    std::lock_guard lock(mutex_);
    for (const auto &adapter : adapters_) {
        if (adapter->SerialNumber() == serialNumber) {
            return adapter;
        }
    }
    return nullptr;
}

std::shared_ptr<VirtualAdapter> VirtualBus::FindPath(const std::string &path) const {
    std::lock_guard lock(mutex_);
    for (const auto &adapter : adapters_) {
        if (adapter->Path() == path) {
            return adapter;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<VirtualAdapter>> VirtualBus::Adapters() const {
    std::lock_guard lock(mutex_);
    return adapters_;
}

}  // namespace qbx::virt
