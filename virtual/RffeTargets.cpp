// The virtual adapter's RFFE slaves: every slave address has one 64 KiB
// register space, created on first use and shared by the plain, extended
// and long command forms. Register addresses of a multi-byte access wrap at
// the end of the space.
#include <map>
#include <vector>

#include "link/Commands.h"
#include "link/Packet.h"
#include "virtual/DefaultTargets.h"
#include "virtual/VirtualAdapter.h"

namespace qbx::virt {
namespace {

using namespace qbx::link;

// The key is the slave byte as sent, without masking, so every byte value has a space of its own.
struct RffeState {
    std::map<uint8_t, std::vector<uint8_t>> spaces;

    // An empty vector marks a space not used before. Once filled it has 65536 entries, so any
    // 16-bit index is in range, and the reference stays valid when other slaves are added because
    // a map does not move its elements.
    std::vector<uint8_t> &Space(uint8_t slave) {
        std::vector<uint8_t> &space = spaces[slave];
        if (space.empty()) {
            space.assign(0x10000, 0);
        }
        return space;
    }
};

// Where the register address and the length stand in each form.
struct Layout {
    size_t addressBytes;  // 1 or 2, after the slave address
    // The payload is slave, address, length, data. With a two-byte address the length is byte 3
    // and the data starts at byte 4.
    size_t Length() const { return 1 + addressBytes; }
    size_t Data() const { return 2 + addressBytes; }
    // High byte first. Call it only once the payload is known to hold Data() bytes.
    uint16_t Address(const Request &request) const {
        return addressBytes == 2 ? static_cast<uint16_t>(request.payload[1] << 8 | request.payload[2])
                                 : request.payload[1];
    }
};

void InstallWrite(VirtualAdapter &adapter, uint8_t command, Layout layout) {
    adapter.Handle(command, [layout](VirtualAdapter &a, const Request &request, Reply &reply) {
        // The order matters: the first check makes sure the length byte is there before the second
        // one reads it. A write that is too short stores nothing.
        if (!PayloadHolds(request, layout.Data(), reply) ||
            !PayloadHolds(request, layout.Data() + request.payload[layout.Length()], reply)) {
            return;
        }
        std::vector<uint8_t> &space = a.State<RffeState>().Space(request.payload[0]);
        uint16_t address = layout.Address(request);
        for (size_t i = 0; i < request.payload[layout.Length()]; ++i) {
            // The cast does the wrapping: from 0xFFFF the next byte goes to 0x0000. The one-byte
            // form runs on from 0xFF to 0x100, as only its start address is limited to a byte.
            space[static_cast<uint16_t>(address + i)] = request.payload[layout.Data() + i];
        }
    });
}

void InstallRead(VirtualAdapter &adapter, uint8_t command, Layout layout) {
    adapter.Handle(command, [layout](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (!PayloadHolds(request, layout.Data(), reply)) {
            return;
        }
        const std::vector<uint8_t> &space = a.State<RffeState>().Space(request.payload[0]);
        uint16_t address = layout.Address(request);
        // A length above kMaxPayload is cut to what one reply can carry, not refused. Registers
        // never written read as 0.
        for (size_t i = 0; i < request.payload[layout.Length()] && i < kMaxPayload; ++i) {
            reply.payload.push_back(space[static_cast<uint16_t>(address + i)]);
        }
    });
}

void Install(VirtualAdapter &adapter) {
    // The register address is implied, so the payload is just the slave and the value.
    adapter.Handle(Cmd_RFFE_RegZeroWrite, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, 2, reply)) {
            a.State<RffeState>().Space(request.payload[0])[0] = request.payload[1];
        }
    });
    adapter.Handle(Cmd_RFFE_RegWrite, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, 3, reply)) {
            a.State<RffeState>().Space(request.payload[0])[request.payload[1]] = request.payload[2];
        }
    });
    adapter.Handle(Cmd_RFFE_RegRead, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, 2, reply)) {
            reply.payload = {a.State<RffeState>().Space(request.payload[0])[request.payload[1]]};
        }
    });
    InstallWrite(adapter, Cmd_RFFE_ExtRegWrite, Layout{1});
    InstallWrite(adapter, Cmd_RFFE_ExtRegWriteLong, Layout{2});
    InstallRead(adapter, Cmd_RFFE_ExtRegRead, Layout{1});
    InstallRead(adapter, Cmd_RFFE_ExtRegReadLong, Layout{2});
}

}  // namespace

void InstallRffeTargets(VirtualAdapter &adapter) { Install(adapter); }
}  // namespace qbx::virt
