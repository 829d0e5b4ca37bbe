// The virtual adapter's DACs, ADC channels, streamed acquisitions and digital
// capture (adapter-side meaning in AnalogTargets.h).
#include "virtual/AnalogTargets.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <utility>

#include "link/Commands.h"
#include "quobrix/quobrix.h"
#include "virtual/DefaultTargets.h"

namespace qbx::virt::analog {
namespace {

using namespace std::chrono;
using link::PacketPld;

constexpr size_t kWordsPerPacket = link::kMaxPayload / 2;
constexpr uint64_t kMaxCaptureWords = 65535;

struct Waveform {
    double frequencyHz = 100;
    double amplitude = 1000;
    double offset = 2048;

    uint16_t At(double seconds) const {
        double v = offset + amplitude * std::sin(2 * std::numbers::pi * frequencyHz * seconds);
        return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
    }
};

struct AnalogState {
    std::map<std::pair<int, int>, DacOutput> dacs;
    bool enabled[4] = {true, false, false, false};
    std::optional<uint16_t> level[4];
    uint8_t vref = 0;
    int reference = 0;
    Waveform adc;
    double captureHz = 1000;
    microseconds triggerDelay{0};
    Clock::time_point epoch = Clock::now();
};

AnalogState &StateOf(VirtualAdapter &adapter) { return adapter.State<AnalogState>(); }

// The capture's sample clock ticks in whole microseconds: the period is the
// whole number of them that fits the configured frequency (a multiple of
// 4 Hz), so 262140 Hz samples every 3 us, at 333333 Hz.
unsigned CapturePeriodUs(unsigned frequencyHz) { return 1000000u / std::max(frequencyHz, 1u); }

uint16_t CaptureWordOf(const AnalogState &state, unsigned periodUs, uint64_t k, int bits) {
    uint16_t word = 0;
    for (int bit = 0; bit < bits; ++bit) {
        double t = static_cast<double>(16 * k + static_cast<uint64_t>(bit)) * periodUs * 1e-6;
        if (std::sin(2 * std::numbers::pi * state.captureHz * t) >= 0) {
            word = static_cast<uint16_t>(word | 1u << bit);
        }
    }
    return word;
}

// A stream of 16-bit words sent as payload packets after the command's
// reply, then its status packet with byte 3 set.
struct Stream {
    uint8_t dataCommand;
    uint8_t statusCommand;
    Clock::time_point start;  // when word 0 is complete
    uint64_t words;
    double wordPeriodUs;
    std::function<uint16_t(uint64_t)> word;
    Bytes status;  // 9 bytes; byte 3 is set to 1 here
};

void SendStream(VirtualAdapter &a, const Request &request, Stream stream) {
    a.Withdraw(PacketPld, stream.dataCommand);
    a.Withdraw(PacketPld, stream.statusCommand);
    // Nothing goes out before the command's own reply.
    Clock::time_point last = a.NextFrame(request.time);
    for (uint64_t first = 0; first < stream.words; first += kWordsPerPacket) {
        uint64_t end = std::min<uint64_t>(first + kWordsPerPacket, stream.words);
        Bytes payload;
        payload.reserve(2 * (end - first));
        for (uint64_t k = first; k < end; ++k) {
            uint16_t w = stream.word(k);
            payload.push_back(static_cast<uint8_t>(w & 0xFF));
            payload.push_back(static_cast<uint8_t>(w >> 8));
        }
        auto complete = stream.start + duration_cast<Clock::duration>(duration<double, std::micro>(
                                           stream.wordPeriodUs * static_cast<double>(end - 1)));
        last = a.NextFrame(std::max(complete, last));
        a.Emit(last, PacketPld, stream.dataCommand, payload);
    }
    stream.status[3] = 1;
    a.Emit(a.NextFrame(last), PacketPld, stream.statusCommand, stream.status);
}

void Acquire(VirtualAdapter &a, const Request &request, Reply &reply, bool triggered) {
    const Bytes &p = request.payload;
    if (!PayloadHolds(request, triggered ? 6 : 5, reply)) {
        return;
    }
    AnalogState &state = StateOf(a);
    int interval = p[0] << 16 | p[1] << 8 | p[2];
    int samples = p[3] << 8 | p[4];
    int trigger = triggered ? p[5] : 0;
    Waveform wave = state.adc;
    Stream stream{link::Cmd_ADC_GetData,
                  link::Cmd_ADC_GetStatus,
                  a.NextFrame(request.time),
                  static_cast<uint64_t>(samples),
                  static_cast<double>(interval),
                  [wave, interval](uint64_t k) { return wave.At(static_cast<double>(k) * interval * 1e-6); },
                  Bytes{static_cast<uint8_t>(triggered ? 2 : 1), static_cast<uint8_t>(samples >> 8),
                        static_cast<uint8_t>(samples), 0, p[0], p[1], p[2], static_cast<uint8_t>(trigger),
                        static_cast<uint8_t>(state.reference)}};
    if (triggered) {
        stream.start += state.triggerDelay;
    }
    SendStream(a, request, std::move(stream));
}

void Capture(VirtualAdapter &a, const Request &request, Reply &reply) {
    const Bytes &p = request.payload;
    if (!PayloadHolds(request, 4, reply)) {
        return;
    }
    unsigned quarter = static_cast<unsigned>(p[0] << 8 | p[1]);
    if (quarter == 0) {
        reply.status = ERR_PARAM_OUT_OF_RANGE;
        return;
    }
    AnalogState &state = StateOf(a);
    unsigned sampling = quarter << 2;
    unsigned periodUs = CapturePeriodUs(sampling);
    unsigned timeframeMs = static_cast<unsigned>(p[2] << 8 | p[3]);
    uint64_t samples = static_cast<uint64_t>(timeframeMs) * 1000 / periodUs;
    uint64_t words = std::min((samples + 15) / 16, kMaxCaptureWords);
    if (words < (samples + 15) / 16) {
        samples = words * 16;
    }
    AnalogState copy = state;
    Stream stream{link::Cmd_Digital_GetData,
                  link::Cmd_Digital_GetStatus,
                  a.NextFrame(request.time),
                  words,
                  16.0 * periodUs,
                  [copy, periodUs, samples](uint64_t k) {
                      int bits = static_cast<int>(std::min<uint64_t>(16, samples - 16 * k));
                      return CaptureWordOf(copy, periodUs, k, bits);
                  },
                  Bytes{1, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words), 0,
                        static_cast<uint8_t>(sampling >> 16), static_cast<uint8_t>(sampling >> 8),
                        static_cast<uint8_t>(sampling), p[2], p[3]}};
    SendStream(a, request, std::move(stream));
}

void LocalI2cWrite(VirtualAdapter &a, const Request &request, Reply &reply) {
    const Bytes &p = request.payload;
    if (!PayloadHolds(request, 2, reply) || !PayloadHolds(request, 2u + p[1], reply)) {
        return;
    }
    size_t n = p[1];
    int address = p[0];
    AnalogState &state = StateOf(a);
    if ((address == 0x4C || address == 0x4D) && n >= 2) {
        state.dacs[{address, address - 0x4C}] = {p[2] >> 4, (p[2] & 0x0F) << 4 | p[3] >> 4};
    } else if (address == 0x4E && n >= 3 && (p[2] & 0xF9) == 0x10 && (p[2] >> 1 & 3) < 3) {
        state.dacs[{address, p[2] >> 1 & 3}] = {0, p[3]};
    } else if (address == 0x4C || address == 0x4D || address == 0x4E) {
        reply.status = ERR_I2C_DATA_NAK;
    } else {
        reply.status = ERR_I2C_ADR_NAK;
    }
}

void Install(VirtualAdapter &adapter) {
    using namespace qbx::link;
    adapter.Handle(Cmd_Local_I2C_Write, LocalI2cWrite);
    adapter.Handle(Cmd_ADC_Control, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (!PayloadHolds(request, 5, reply)) {
            return;
        }
        AnalogState &state = StateOf(a);
        const Bytes &p = request.payload;
        for (size_t c = 0; c < 4; ++c) {
            state.enabled[c] = p[c] != 0;
        }
        state.vref = p[4];
    });
    adapter.Handle(Cmd_ADC_Enable, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        const Bytes &p = request.payload;
        if (!PayloadHolds(request, 2, reply)) {
            return;
        }
        if (p[0] > 3) {
            reply.status = ERR_PARAM_OUT_OF_RANGE;
            return;
        }
        StateOf(a).enabled[p[0]] = p[1] != 0;
    });
    adapter.Handle(Cmd_ADC_SetReference, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, 1, reply)) {
            StateOf(a).reference = request.payload[0];
        }
    });
    adapter.Handle(Cmd_ADC_ConvertAndRead, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        AnalogState &state = StateOf(a);
        double t = duration<double>(request.time - state.epoch).count();
        for (int c = 0; c < 4; ++c) {
            if (state.enabled[c]) {
                uint16_t v = state.level[c] ? *state.level[c] : state.adc.At(t);
                reply.payload.push_back(static_cast<uint8_t>(v & 0xFF));
                reply.payload.push_back(static_cast<uint8_t>(v >> 8));
            }
        }
    });
    adapter.Handle(Cmd_ADC_Acquire, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        Acquire(a, request, reply, false);
    });
    adapter.Handle(Cmd_ADC_AcquireTriggered,
                   [](VirtualAdapter &a, const Request &request, Reply &reply) { Acquire(a, request, reply, true); });
    adapter.Handle(Cmd_Digital_Capture, Capture);
}

}  // namespace

std::optional<DacOutput> Dac(VirtualAdapter &adapter, int address, int channel) {
    return adapter.WithLock([&](VirtualAdapter &a) -> std::optional<DacOutput> {
        auto &dacs = StateOf(a).dacs;
        auto it = dacs.find({address, channel});
        if (it == dacs.end()) {
            return std::nullopt;
        }
        return it->second;
    });
}

void SetAdcWaveform(VirtualAdapter &adapter, double frequencyHz, double amplitude, double offset) {
    adapter.WithLock([&](VirtualAdapter &a) { StateOf(a).adc = {frequencyHz, amplitude, offset}; });
}

uint16_t AdcSample(VirtualAdapter &adapter, int intervalUs, int k) {
    return adapter.WithLock(
        [&](VirtualAdapter &a) { return StateOf(a).adc.At(static_cast<double>(k) * intervalUs * 1e-6); });
}

void SetChannelLevel(VirtualAdapter &adapter, int channel, std::optional<uint16_t> level) {
    adapter.WithLock([&](VirtualAdapter &a) { StateOf(a).level[channel & 3] = level; });
}

bool ChannelEnabled(VirtualAdapter &adapter, int channel) {
    return adapter.WithLock([&](VirtualAdapter &a) { return StateOf(a).enabled[channel & 3]; });
}

int Reference(VirtualAdapter &adapter) {
    return adapter.WithLock([&](VirtualAdapter &a) { return StateOf(a).reference; });
}

void SetTriggerDelay(VirtualAdapter &adapter, microseconds delay) {
    adapter.WithLock([&](VirtualAdapter &a) { StateOf(a).triggerDelay = delay; });
}

void SetCaptureWaveform(VirtualAdapter &adapter, double frequencyHz) {
    adapter.WithLock([&](VirtualAdapter &a) { StateOf(a).captureHz = frequencyHz; });
}

uint16_t CaptureWord(VirtualAdapter &adapter, unsigned frequencyHz, int k) {
    return adapter.WithLock([&](VirtualAdapter &a) {
        return CaptureWordOf(StateOf(a), CapturePeriodUs(frequencyHz), static_cast<uint64_t>(k), 16);
    });
}

}  // namespace qbx::virt::analog

void qbx::virt::InstallAnalogTargets(VirtualAdapter &adapter) { analog::Install(adapter); }
