// The simulated targets every virtual adapter starts with: one installer a
// command family, all of them named in one list (DefaultTargets.cpp).
#pragma once

#include <span>

namespace qbx::virt {

class VirtualAdapter;

struct DefaultTarget {
    const char *name;
    void (*install)(VirtualAdapter &adapter);
};

// In the order they are installed: a later family's handler of a command
// replaces an earlier one's.
std::span<const DefaultTarget> DefaultTargets();

// The installers, each in its family's virtual/<Family>Targets.cpp.
void InstallAnalogTargets(VirtualAdapter &adapter);
void InstallBoardTargets(VirtualAdapter &adapter);
void InstallGpioTarget(VirtualAdapter &adapter);
void InstallI2cTargets(VirtualAdapter &adapter);
void InstallPowerTargets(VirtualAdapter &adapter);
void InstallRffeTargets(VirtualAdapter &adapter);
void InstallSingleWireTargets(VirtualAdapter &adapter);
void InstallSpiUartTargets(VirtualAdapter &adapter);

}  // namespace qbx::virt
