// Control API of the virtual adapter's power rails, LED, PWM outputs and
// counter.
//
// Adapter-side meaning of the commands:
// - Cmd_Power_WriteControl (3V3, 5V0) and Cmd_Power_Enable (3V3, 5V0, Adj,
//   Adj flag 0x00/0x80) switch the rails: a byte that is not 0 turns its rail
//   on.
// - Cmd_Power_ReadStatus (00 00 5A 5A; anything else is refused with
//   ERR_PARAM_OUT_OF_RANGE) answers four bytes: 3V3 on, 5V0 on, Adj on, fault.
// - Cmd_PWM_Write_Control, Cmd_LED_Control and Cmd_LED_SetState are recorded.
// - Cmd_FEC_Control (gate interval in ms, enable, stage 0, stage 1) sets the
//   counter; Cmd_FEC_CountAndRead is answered, and in the next USB frame a
//   Cmd_FEC_CountAndRead payload packet carries the count (hi, lo) and the
//   overflow flag: the input frequency x interval / 1000 / (2^stage 0 x
//   (stage 1 + 1)), 0 while disabled, 65535 with overflow above 65535. The
//   counter starts enabled with a 100 ms gate, divider 1 and a 10 kHz input.
// A command shorter than its layout is answered with ERR_BAD_PACKET_SIZE.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "virtual/VirtualAdapter.h"

namespace qbx::virt::power {

struct Rails {
    bool rail3V3 = false;
    bool rail5V0 = false;
    bool railAdj = false;
    uint8_t adjFlag = 0;  // last byte of Cmd_Power_Enable
    bool fault = false;
};
Rails RailsOf(VirtualAdapter &adapter);
void SetFault(VirtualAdapter &adapter, bool fault);
// Replaces the status reply's payload (any length); nullopt: from the rails.
void SetStatusReply(VirtualAdapter &adapter, std::optional<Bytes> payload);

// The last Cmd_PWM_Write_Control payload for an output.
std::optional<Bytes> Pwm(VirtualAdapter &adapter, int whichPwm);

struct Led {
    int control = 0;  // Cmd_LED_Control
    int state = 0;    // Cmd_LED_SetState
    int blinkCode = 0;
};
Led LedOf(VirtualAdapter &adapter);

struct Counter {
    int interval = 100;
    bool enabled = true;
    int stage0 = 0;
    int stage1 = 0;
};
Counter CounterOf(VirtualAdapter &adapter);
void SetCounterInput(VirtualAdapter &adapter, double frequencyHz);
// A fixed count instead of the computed one; nullopt: computed.
void SetCount(VirtualAdapter &adapter, std::optional<uint16_t> count);
// Reports every count as overflowed.
void SetOverflow(VirtualAdapter &adapter, bool overflow);
// Extra delay of the count's payload packet after the reply.
void SetCountDelay(VirtualAdapter &adapter, std::chrono::microseconds delay);

}  // namespace qbx::virt::power
