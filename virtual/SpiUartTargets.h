// Control hooks of the virtual SPI and UART targets.
#pragma once

#include <cstdint>
#include <functional>

#include "virtual/VirtualAdapter.h"

namespace qbx::virt {

// The bytes the SPI slave shifts in for the bytes shifted out (at most 53 are
// answered). Runs with the adapter locked: it must not call the adapter. An
// empty function restores the loopback.
using SpiResponder = std::function<Bytes(const Bytes &shiftedOut)>;
void SetSpiResponder(VirtualAdapter &adapter, SpiResponder responder);

struct UartView {
    Bytes control;           // payload of the last Cmd_UART_Control accepted
    int baud = 0;            // rate the line runs at
    bool receiverOn = true;  // off after rate code 99, on again with a rate
    bool loopback = true;    // written bytes come back on the receive line
    uint16_t mode = 0;       // last Cmd_UART_SetMode
};
UartView Uart(VirtualAdapter &adapter);
void SetUartLoopback(VirtualAdapter &adapter, bool on);

// Bytes arriving on the UART's receive line as fast as the link carries them:
// Cmd_UART_Read payload packets of 54 bytes, one per USB frame, after the
// packets already on their way. Dropped while the receiver is off. Returns
// the time the last packet is due.
Clock::time_point StreamUart(VirtualAdapter &adapter, const Bytes &bytes);

}  // namespace qbx::virt
