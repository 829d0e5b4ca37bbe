// The virtual adapter's single-wire buses. Every command is recorded (see
// VirtualAdapter::Received) and checked for a complete payload. A Strobix
// read answers with test data: the whole bytes 0xC0, 0xC1, ... followed by
// one byte per loose bit, alternately 1 and 0; a Strobix write-and-read
// answers with the complement of each byte written. The OneWire commands
// answer with an empty reply.
#include <vector>

#include "link/Commands.h"
#include "link/Packet.h"
#include "virtual/BusTime.h"
#include "virtual/DefaultTargets.h"
#include "virtual/VirtualAdapter.h"

namespace qbx::virt {
namespace {

using namespace qbx::link;

// Payload sizes of the fixed-layout commands.
constexpr size_t kControlBytes = 2;
constexpr size_t kReadRequestBytes = 3;
constexpr size_t kSetModeBytes = 2;
constexpr size_t kPulseSetupBytes = 9;
constexpr size_t kPulseWriteBytes = 4;
constexpr size_t kSetStateBytes = 1;

void Expect(VirtualAdapter &adapter, uint8_t command, size_t bytes) {
    adapter.Handle(command, [bytes](VirtualAdapter &, const Request &request, Reply &reply) {
        PayloadHolds(request, bytes, reply);
    });
}

void Install(VirtualAdapter &adapter) {
    Expect(adapter, Cmd_Strobix_Control, kControlBytes);
    // nBytes, the bytes, nBits, the bit bytes, WriteSpeed, WriteACK.
    adapter.Handle(Cmd_Strobix_Write, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        const Bytes &p = request.payload;
        if (!PayloadHolds(request, 1, reply) || !PayloadHolds(request, 1u + p[0] + 1, reply)) {
            return;
        }
        size_t bits = p[1u + p[0]];
        if (PayloadHolds(request, 1u + p[0] + 1 + bits + 2, reply)) {
            a.AddBusTime(reply, SingleWireTime(8u * p[0] + bits));
        }
    });
    adapter.Handle(Cmd_Strobix_Read, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (!PayloadHolds(request, kReadRequestBytes, reply)) {
            return;
        }
        size_t bytes = request.payload[1];
        size_t bits = request.payload[2];
        a.AddBusTime(reply, SingleWireTime(8 * bytes + bits));
        for (size_t i = 0; i < bytes + bits && i < kMaxPayload; ++i) {
            reply.payload.push_back(i < bytes ? static_cast<uint8_t>(0xC0 + i)
                                              : static_cast<uint8_t>((i - bytes + 1) & 1));
        }
    });
    // nBits (16 bits), WriteSpeed, WriteACK, (nBits + 7) / 8 data bytes.
    adapter.Handle(Cmd_Strobix_WriteAndRead, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (!PayloadHolds(request, 4, reply)) {
            return;
        }
        size_t bits = static_cast<size_t>(request.payload[0] << 8 | request.payload[1]);
        size_t bytes = (bits + 7) / 8;
        if (!PayloadHolds(request, 4 + bytes, reply)) {
            return;
        }
        a.AddBusTime(reply, SingleWireTime(2 * bits));  // the bits out, then as many back
        for (size_t i = 0; i < bytes; ++i) {
            reply.payload.push_back(static_cast<uint8_t>(~request.payload[4 + i]));
        }
    });
    Expect(adapter, Cmd_OneWire_SetMode, kSetModeBytes);
    Expect(adapter, Cmd_OneWire_PulseSetup, kPulseSetupBytes);
    Expect(adapter, Cmd_OneWire_PulseWrite, kPulseWriteBytes);
    Expect(adapter, Cmd_OneWire_SetState, kSetStateBytes);
}

}  // namespace

void InstallSingleWireTargets(VirtualAdapter &adapter) { Install(adapter); }
}  // namespace qbx::virt
