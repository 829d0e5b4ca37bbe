// Control hooks of the virtual GPIO target: levels the board outside drives
// onto the adapter's pins and ports, read back instead of what was written.
#pragma once

#include <cstdint>

namespace qbx::virt {

class VirtualAdapter;

// Pins 1 to 13 of the pin-array commands; other numbers are ignored.
void DriveGpioPin(VirtualAdapter &adapter, int pin, uint8_t level);
void ReleaseGpioPin(VirtualAdapter &adapter, int pin);

// The bits of a numbered port selected by mask read as those of bits.
void DriveGpioPort(VirtualAdapter &adapter, int port, uint8_t bits, uint8_t mask = 0xFF);
void ReleaseGpioPort(VirtualAdapter &adapter, int port);

// What the adapter holds for a port: the last written state and the pin
// functions (bit i: pin i of the port).
struct GpioPortView {
    uint8_t state = 0;
    uint8_t functions[8] = {};
};
GpioPortView GpioPort(VirtualAdapter &adapter, int port);

}  // namespace qbx::virt
