// The virtual adapter's power rails, LED, PWM outputs and counter
// (adapter-side meaning in PowerTargets.h).
#include "virtual/PowerTargets.h"

#include <cmath>
#include <map>

#include "link/Commands.h"
#include "quobrix/quobrix.h"
#include "virtual/DefaultTargets.h"

namespace qbx::virt::power {
namespace {

using namespace std::chrono;

// Held per adapter and reached through StateOf. Commands and test hooks change the same copy, so
// both must hold the adapter's lock. An empty statusReply or fixedCount means the answer is worked
// out from the other fields.
struct PowerState {
    Rails rails;
    std::optional<Bytes> statusReply;
    std::map<int, Bytes> pwm;
    Led led;
    Counter counter;
    double inputHz = 10000;
    std::optional<uint16_t> fixedCount;
    bool overflow = false;
    microseconds countDelay{0};
};

PowerState &StateOf(VirtualAdapter &adapter) { return adapter.State<PowerState>(); }

// A fixed count wins even over a disabled counter. With the starting values, 10000 Hz x 100 ms /
// 1000 / 1 gives 1000, sent as 03 E8 00.
Bytes CountPayload(const PowerState &state) {
    const Counter &c = state.counter;
    double count = 0;
    if (state.fixedCount) {
        count = *state.fixedCount;
    } else if (c.enabled) {
        // ldexp gives 2 to the power of stage0: stage0 = 2 and stage1 = 4 divide by 4 x 5 = 20,
        // which turns 1000 into 50.
        double divider = std::ldexp(1.0, c.stage0) * (c.stage1 + 1);
        count = std::floor(state.inputHz * c.interval / 1000.0 / divider);
    }
    // The count is limited before the cast, because converting a double too large for unsigned is
    // undefined. 1 MHz over 100 ms would be 100000 and goes out as FF FF 01. A forced overflow
    // sets only the flag and leaves the count as it is.
    bool overflow = state.overflow || count > 65535;
    auto value = static_cast<unsigned>(count > 65535 ? 65535 : count);
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value), static_cast<uint8_t>(overflow ? 1 : 0)};
}

void Install(VirtualAdapter &adapter) {
    using namespace qbx::link;
    adapter.Handle(Cmd_Power_WriteControl, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        const Bytes &p = request.payload;
        Rails &rails = StateOf(a).rails;
        if (PayloadHolds(request, 2, reply)) {
            // railAdj and adjFlag keep what the last Cmd_Power_Enable gave them, since this
            // command does not carry them.
            rails.rail3V3 = p[0] != 0;
            rails.rail5V0 = p[1] != 0;
        }
    });
    adapter.Handle(Cmd_Power_Enable, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        const Bytes &p = request.payload;
        Rails &rails = StateOf(a).rails;
        if (PayloadHolds(request, 4, reply)) {
            rails.rail3V3 = p[0] != 0;
            rails.rail5V0 = p[1] != 0;
            rails.railAdj = p[2] != 0;
            rails.adjFlag = p[3];
        }
    });
    adapter.Handle(Cmd_Power_ReadStatus, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        // The whole payload is compared, so a wrong length is also refused as out of range and not
        // as a bad packet size.
        if (request.payload != Bytes{0x00, 0x00, 0x5A, 0x5A}) {
            reply.status = ERR_PARAM_OUT_OF_RANGE;
            return;
        }
        PowerState &state = StateOf(a);
        // Looked at only after the request was accepted: a malformed request is refused even while
        // a replacement reply is set.
        if (state.statusReply) {
            reply.payload = *state.statusReply;
            return;
        }
        const Rails &r = state.rails;
        // The bools go out as 0 or 1. No command changes the fault flag, only SetFault does.
        reply.payload = {r.rail3V3, r.rail5V0, r.railAdj, r.fault};
    });
    adapter.Handle(Cmd_PWM_Write_Control, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (!PayloadHolds(request, 9, reply)) {
            return;
        }
        // Keyed by the payload's first byte; the stored copy still includes that byte.
        StateOf(a).pwm[request.payload[0]] = request.payload;
    });
    adapter.Handle(Cmd_LED_Control, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, 1, reply)) {
            StateOf(a).led.control = request.payload[0];
        }
    });
    adapter.Handle(Cmd_LED_SetState, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, 2, reply)) {
            StateOf(a).led.state = request.payload[0];
            StateOf(a).led.blinkCode = request.payload[1];
        }
    });
    adapter.Handle(Cmd_FEC_Control, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        const Bytes &p = request.payload;
        if (!PayloadHolds(request, 4, reply)) {
            return;
        }
        // Checked before anything is stored, so a refused command leaves the running counter
        // alone. The limits keep the divider between 1 and 8 x 8 = 64.
        if (p[2] > 3 || p[3] > 7) {
            reply.status = ERR_PARAM_OUT_OF_RANGE;
            return;
        }
        // The list fills Counter in the order its fields are declared, so reordering them there
        // would mix up the settings. The gate is one byte, at most 255 ms.
        StateOf(a).counter = {p[0], p[1] != 0, p[2], p[3]};
    });
    adapter.Handle(Cmd_FEC_CountAndRead, [](VirtualAdapter &a, const Request &request, Reply &) {
        PowerState &state = StateOf(a);
        // The reply goes out in the request's frame, the count in the next.
        Clock::time_point due = a.NextFrame(a.NextFrame(request.time)) + state.countDelay;
        // The count is worked out now, when the request is handled: a hook called before the
        // packet is due no longer changes it.
        a.Emit(due, link::PacketPld, link::Cmd_FEC_CountAndRead, CountPayload(state));
    });
}

}  // namespace

Rails RailsOf(VirtualAdapter &adapter) {
    return adapter.WithLock([](VirtualAdapter &a) { return StateOf(a).rails; });
}

void SetFault(VirtualAdapter &adapter, bool fault) {
    adapter.WithLock([&](VirtualAdapter &a) { StateOf(a).rails.fault = fault; });
}

// An empty payload is not the same as nullopt: it makes the status reply carry no bytes.
void SetStatusReply(VirtualAdapter &adapter, std::optional<Bytes> payload) {
    adapter.WithLock([&](VirtualAdapter &a) { StateOf(a).statusReply = std::move(payload); });
}

std::optional<Bytes> Pwm(VirtualAdapter &adapter, int whichPwm) {
    // The return type is spelled out because the two returns have different types. find is used so
    // that asking about an output never written does not create an entry.
    return adapter.WithLock([&](VirtualAdapter &a) -> std::optional<Bytes> {
        auto &pwm = StateOf(a).pwm;
        auto it = pwm.find(whichPwm);
        if (it == pwm.end()) {
            return std::nullopt;
        }
        return it->second;
    });
}

Led LedOf(VirtualAdapter &adapter) {
    return adapter.WithLock([](VirtualAdapter &a) { return StateOf(a).led; });
}

Counter CounterOf(VirtualAdapter &adapter) {
    return adapter.WithLock([](VirtualAdapter &a) { return StateOf(a).counter; });
}

void SetCounterInput(VirtualAdapter &adapter, double frequencyHz) {
    adapter.WithLock([&](VirtualAdapter &a) { StateOf(a).inputHz = frequencyHz; });
}

// A fixed 0 is still a fixed count. No fixed count can overflow by itself, so the flag then comes
// from SetOverflow alone.
void SetCount(VirtualAdapter &adapter, std::optional<uint16_t> count) {
    adapter.WithLock([&](VirtualAdapter &a) { StateOf(a).fixedCount = count; });
}

void SetOverflow(VirtualAdapter &adapter, bool overflow) {
    adapter.WithLock([&](VirtualAdapter &a) { StateOf(a).overflow = overflow; });
}

// Added after the rounding to frames, so the due time need not lie on a frame boundary.
void SetCountDelay(VirtualAdapter &adapter, microseconds delay) {
    adapter.WithLock([&](VirtualAdapter &a) { StateOf(a).countDelay = delay; });
}

}  // namespace qbx::virt::power

void qbx::virt::InstallPowerTargets(VirtualAdapter &adapter) { power::Install(adapter); }
