// Control hooks of the virtual board: what the board around the adapter does
// on its own (an EVM plugged or pulled, a power event) and its revision.
#pragma once

#include <cstdint>

namespace qbx::virt {

class VirtualAdapter;

// The EVM state the adapter reports (0: none). While EVM reporting is on
// (Cmd_Status_EVMDetect function 1) a change raises an event on channel 4
// carrying the state.
void SetEvmState(VirtualAdapter &adapter, uint8_t state);
// Raises a power event on channel 5 carrying value, if power-event
// reporting is on (Cmd_Power_Notify); returns whether it was raised.
bool RaisePowerEvent(VirtualAdapter &adapter, uint8_t value);
void SetBoardRevision(VirtualAdapter &adapter, uint8_t revision);

struct BoardView {
    bool evmReporting = false;
    bool powerReporting = false;
    uint8_t interruptSettings[4] = {};
};
BoardView Board(VirtualAdapter &adapter);

}  // namespace qbx::virt
