// The virtual adapter's GPIO: 13 pins set and read as one array, and numbered
// ports of 8 pins set, written and read whole or through a mask.
#include "virtual/GpioTarget.h"

#include <algorithm>
#include <map>

#include "link/Commands.h"
#include "virtual/DefaultTargets.h"
#include "virtual/VirtualAdapter.h"

namespace qbx::virt {
namespace {

using namespace qbx::link;

constexpr int kPins = 13;

// What the adapter wrote and what the board drives are kept apart, so releasing a driven port
// brings the last written state back.
struct Port {
    uint8_t state = 0;
    uint8_t functions[8] = {};
    uint8_t drivenMask = 0;
    uint8_t drivenBits = 0;

    // Driven bits win over written ones: state 0xF0 with drivenMask 0x0F and drivenBits 0x05 reads
    // 0xF5.
    uint8_t Level() const { return static_cast<uint8_t>((state & ~drivenMask) | (drivenBits & drivenMask)); }
};

struct GpioState {
    uint8_t control[kPins] = {};
    uint8_t states[kPins] = {};
    bool driven[kPins] = {};
    uint8_t drivenLevel[kPins] = {};
    std::map<int, Port> ports;
};

void Install(VirtualAdapter &adapter) {
    adapter.Handle(Cmd_GPIO_Write_Control, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        // The copy takes 13 bytes from the payload, so it runs only once PayloadHolds has accepted
        // the request.
        if (PayloadHolds(request, kPins, reply)) {
            std::copy_n(request.payload.begin(), kPins, a.State<GpioState>().control);
        }
    });
    adapter.Handle(Cmd_GPIO_Write_States, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, kPins, reply)) {
            std::copy_n(request.payload.begin(), kPins, a.State<GpioState>().states);
        }
    });
    adapter.Handle(Cmd_GPIO_Read_States, [](VirtualAdapter &a, const Request &, Reply &reply) {
        const GpioState &gpio = a.State<GpioState>();
        for (int i = 0; i < kPins; ++i) {
            // A driven pin reads as its outside level, and the value written to it stays in states
            // for when it is released.
            reply.payload.push_back(gpio.driven[i] ? gpio.drivenLevel[i] : gpio.states[i]);
        }
    });
    // Port commands: a third payload byte is the mask of the custom variants.
    adapter.Handle(Cmd_GPIO_SetPort, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (!PayloadHolds(request, 2, reply)) {
            return;
        }
        // Without a mask byte the command covers all 8 pins of the port.
        uint8_t mask = request.payload.size() > 2 ? request.payload[2] : 0xFF;
        Port &port = a.State<GpioState>().ports[request.payload[0]];
        for (int bit = 0; bit < 8; ++bit) {
            if (mask & (1 << bit)) {
                port.functions[bit] = request.payload[1];
            }
        }
    });
    adapter.Handle(Cmd_GPIO_WritePort, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (!PayloadHolds(request, 2, reply)) {
            return;
        }
        uint8_t mask = request.payload.size() > 2 ? request.payload[2] : 0xFF;
        Port &port = a.State<GpioState>().ports[request.payload[0]];
        // Bits outside the mask keep their state: 0xF0 written with 0x0F under mask 0x3C becomes
        // 0xCC.
        port.state = static_cast<uint8_t>((port.state & ~mask) | (request.payload[1] & mask));
    });
    adapter.Handle(Cmd_GPIO_ReadPort, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (!PayloadHolds(request, 1, reply)) {
            return;
        }
        uint8_t mask = request.payload.size() > 1 ? request.payload[1] : 0xFF;
        // A port not used before is created here and reads 0.
        const Port &port = a.State<GpioState>().ports[request.payload[0]];
        reply.payload = {static_cast<uint8_t>(port.Level() & mask)};
    });
}

}  // namespace

void InstallGpioTarget(VirtualAdapter &adapter) { Install(adapter); }

void DriveGpioPin(VirtualAdapter &adapter, int pin, uint8_t level) {
    // Pins count from 1 and the arrays from 0, so this check also keeps pin - 1 inside them.
    if (pin < 1 || pin > kPins) {
        return;
    }
    adapter.WithLock([&](VirtualAdapter &a) {
        GpioState &gpio = a.State<GpioState>();
        gpio.driven[pin - 1] = true;
        gpio.drivenLevel[pin - 1] = level;
    });
}

void ReleaseGpioPin(VirtualAdapter &adapter, int pin) {
    if (pin < 1 || pin > kPins) {
        return;
    }
    adapter.WithLock([&](VirtualAdapter &a) { a.State<GpioState>().driven[pin - 1] = false; });
}

// Each call replaces the port's whole drive and does not add to it: mask 0x01 followed by mask
// 0x02 leaves only bit 1 driven.
void DriveGpioPort(VirtualAdapter &adapter, int port, uint8_t bits, uint8_t mask) {
    adapter.WithLock([&](VirtualAdapter &a) {
        Port &p = a.State<GpioState>().ports[port];
        p.drivenMask = mask;
        p.drivenBits = bits;
    });
}

// An empty mask leaves no bit driven, so Level() gives the written state again.
void ReleaseGpioPort(VirtualAdapter &adapter, int port) { DriveGpioPort(adapter, port, 0, 0); }

GpioPortView GpioPort(VirtualAdapter &adapter, int port) {
    return adapter.WithLock([&](VirtualAdapter &a) {
        GpioPortView view;
        auto &ports = a.State<GpioState>().ports;
        // Looked up with find so that viewing a port does not create it; an unknown port gives a
        // view of zeros. The view holds the written state, not the level driven from outside.
        if (auto it = ports.find(port); it != ports.end()) {
            view.state = it->second.state;
            std::copy_n(it->second.functions, 8, view.functions);
        }
        return view;
    });
}

}  // namespace qbx::virt
