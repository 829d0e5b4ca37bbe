#include "virtual/DefaultTargets.h"

namespace qbx::virt {

namespace {

// Named here rather than registered by each file: a static library's linker
// keeps what is referred to, and only what is.
constexpr DefaultTarget kDefaultTargets[] = {
    {"analog", InstallAnalogTargets},
    {"board", InstallBoardTargets},
    {"gpio", InstallGpioTarget},
    {"i2c", InstallI2cTargets},
    {"power", InstallPowerTargets},
    {"rffe", InstallRffeTargets},
    {"single-wire", InstallSingleWireTargets},
    {"spi-uart", InstallSpiUartTargets},
};

}  // namespace

std::span<const DefaultTarget> DefaultTargets() { return kDefaultTargets; }

}  // namespace qbx::virt
