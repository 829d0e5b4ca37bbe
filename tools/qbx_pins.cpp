// The 13 GPIO pins, shared by qbx gpio and the SPI chip select on a pin.
#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {

// Accepts the reply only when the adapter reports all 13 states, so a short one ends as a device
// error instead of leaving the missing pins at their initial 0.
GpioPins ReadGpioStates(int h) {
    unsigned char states[kGpioPins] = {};
    int n = Check(qbxGPIO_ReadState(h, kGpioPins, states), "reading the pins");
    if (n < kGpioPins) {
        throw ToolError(kExitDevice, "the adapter sent " + std::to_string(n) + " pin states, not 13");
    }
    GpioPins pins{};
    for (int i = 0; i < kGpioPins; ++i) {
        // Any nonzero state byte becomes 1.
        pins[i] = states[i] ? 1 : 0;
    }
    return pins;
}

// Every call sets all 13 pins, so a caller that changes one pin has to pass the other twelve
// values as well.
void WriteGpioStates(int h, const GpioPins &p) {
    Check(qbxGPIO_WriteState(h, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12]),
          "writing the pins");
}

void WriteGpioFunctions(int h, const GpioPins &f) {
    Check(qbxGPIO_WriteControl(h, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]),
          "setting the pin functions");
}

}  // namespace qbx::tool
