#include "virtual/ApplicationFirmware.h"

#include <algorithm>
#include <cstring>

#include "link/Commands.h"
#include "link/Packet.h"
#include "quobrix/quobrix.h"
#include "virtual/VirtualAdapter.h"

namespace qbx::virt {

using namespace std::chrono;

bool PayloadHolds(const Request &request, size_t needed, Reply &reply) {
    if (request.payload.size() >= needed) {
        return true;
    }
    reply.status = ERR_BAD_PACKET_SIZE;
    return false;
}

ApplicationFirmware::ApplicationFirmware(VirtualAdapter &adapter, ApplicationSettings settings)
    : adapter_(adapter), device_(adapter), settings_(std::move(settings)), queue_(settings_.queueDepth) {
    BuiltIn();
}

void ApplicationFirmware::Handle(uint8_t command, CommandHandler handler) { handlers_[command] = std::move(handler); }

void ApplicationFirmware::BuiltIn() {
    using namespace qbx::link;
    Handle(Cmd_FirmwareVersion_Read, [this](VirtualAdapter &, const Request &, Reply &reply) {
        reply.payload.assign(settings_.firmware.begin(), settings_.firmware.end());
    });
    Handle(Cmd_Status_GetControllerType, [this](VirtualAdapter &, const Request &, Reply &reply) {
        reply.payload = {static_cast<uint8_t>(settings_.controllerType)};
    });
    Handle(Cmd_GetErrorList, [this](VirtualAdapter &, const Request &, Reply &reply) {
        const std::vector<int> &codes = settings_.errorList;
        size_t n = std::min<size_t>(codes.size(), 16);
        reply.payload.assign(17, 0);
        reply.payload[0] = static_cast<uint8_t>(n);
        for (size_t i = 0; i < n; ++i) {
            reply.payload[1 + i] = static_cast<uint8_t>(static_cast<int8_t>(codes[i]));
        }
    });
}

void ApplicationFirmware::OnStart(Device &, const std::optional<FirmwareVersion> &version) {
    queue_.Clear();
    queue_.SetDepth(settings_.queueDepth);
    if (version) {
        settings_.firmware = *version;
    }
}

Bytes ApplicationFirmware::MakeReport(uint8_t type, uint8_t command, const Bytes &payload, uint8_t sequence,
                                      int8_t status) {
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

void ApplicationFirmware::Emit(Clock::time_point due, uint8_t type, uint8_t command, const Bytes &payload,
                               uint8_t sequence, int8_t status, bool yields) {
    device_.SendReport(due, MakeReport(type, command, payload, sequence, status), yields);
}

void ApplicationFirmware::Withdraw(uint8_t type, uint8_t command) {
    // The report carries the packet from byte 2: type at 2 + 3, command at 2 + 7.
    device_.WithdrawReports(
        [&](const Bytes &report) { return report.size() >= 10 && report[5] == type && report[9] == command; });
}

void ApplicationFirmware::Inject(Fault fault, int count, int delayUs) {
    for (int i = 0; i < count; ++i) {
        faults_.push_back({fault, delayUs});
    }
}

void ApplicationFirmware::FailCommand(uint8_t command, int8_t status) {
    if (status == 0) {
        failing_.erase(command);
    } else {
        failing_[command] = status;
    }
}

void ApplicationFirmware::ClearFaults() {
    faults_.clear();
    failing_.clear();
}

void ApplicationFirmware::OnOutputReport(Device &, const uint8_t *report, size_t length, Clock::time_point at) {
    if (length < 2 || report[0] != link::kReportId) {
        return;  // not a packet: ignored, as the firmware does
    }
    link::PACKET packet{};
    size_t n = std::min<size_t>(report[1], std::min<size_t>(length - 2, sizeof packet));
    std::memcpy(&packet, report + 2, n);
    if (link::CheckPacket(packet) != 0 || packet.type != link::PacketCmd) {
        return;
    }
    Request request;
    request.command = packet.command;
    request.sequence = packet.sequence;
    request.payload.assign(packet.payload, packet.payload + packet.length);
    request.time = at;
    Process(request);
}

Clock::time_point ApplicationFirmware::RoomAt(Clock::time_point now, int incoming) {
    return queue_.RoomAt(now, incoming);
}

void ApplicationFirmware::Process(const Request &request) {
    received_.push_back(request);
    Reply reply;
    if (auto failing = failing_.find(request.command); failing != failing_.end()) {
        reply.status = failing->second;
    } else if (auto handler = handlers_.find(request.command); handler != handlers_.end()) {
        handler->second(adapter_, request, reply);
    }
    Clock::time_point done = queue_.Take(request.time, microseconds(std::max(reply.delayUs, 0)));
    if (reply.send) {
        QueueReply(request, reply, done);
    }
}

void ApplicationFirmware::QueueReply(const Request &request, const Reply &reply, Clock::time_point done) {
    uint8_t type = reply.status ? link::PacketErr : link::PacketRep;
    Bytes report =
        MakeReport(type, request.command, reply.status ? Bytes{} : reply.payload, request.sequence, reply.status);
    Clock::time_point due = device_.NextFrame(done);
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
        device_.SendReport(due, report);
    }
}

}  // namespace qbx::virt
