// Control API of the virtual adapter's analog targets: the DAC outputs, the
// ADC channels with their test waveform, the streamed acquisition and the
// digital capture.
//
// Adapter-side meaning of the commands:
// - Cmd_Local_I2C_Write to 0x4C / 0x4D (one DAC per channel: mode in bits
//   7..4 of the first byte, the code's nibbles across both bytes) or 0x4E
//   (one three-channel DAC: control byte 0x10 | channel << 1, code, 0x00)
//   sets an output; other addresses answer ERR_I2C_ADR_NAK.
// - Cmd_ADC_Control bytes ADC0..ADC3 enable channel n when not 0 (VREF is
//   kept); Cmd_ADC_Enable(channel 0-3, mode) enables it when mode is not 0.
//   Channel 0 is enabled at power-up.
// - Cmd_ADC_ConvertAndRead answers 2 bytes (low byte first) per enabled
//   channel, lowest channel first: the channel's fixed level if one is set,
//   else the waveform now.
// - Cmd_ADC_Acquire / Cmd_ADC_AcquireTriggered stream nSamples samples, sample
//   k taken nInterval x k microseconds after the start (the trigger, after its
//   delay, for the triggered form), low byte first, 27 to a 54-byte
//   Cmd_ADC_GetData packet; a packet leaves once its last sample is taken, at
//   most one per USB frame. Then one Cmd_ADC_GetStatus packet: kind (1 free,
//   2 triggered), samples sent (hi, lo), 1 (done), nInterval (3 bytes), the
//   trigger, the reference index. A new acquisition withdraws the rest of the
//   old one.
// - Cmd_Digital_Capture (frequency / 4, timeframe in ms) samples the capture
//   input, a square wave high while its sine is not negative, every
//   1000000 / (4 x the first word) whole microseconds (its clock ticks at
//   1 MHz), for the timeframe; 16 samples to a word, the first in bit 0, the
//   last word holding what is left; at most 65535 words,
//   sent as Cmd_Digital_GetData packets the same way, then one
//   Cmd_Digital_GetStatus packet: 1, words sent (hi, lo), 1 (done), the
//   sampling frequency (3 bytes), timeframe (hi, lo).
// A command shorter than its layout is answered with ERR_BAD_PACKET_SIZE.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "virtual/VirtualAdapter.h"

namespace qbx::virt::analog {

struct DacOutput {
    int mode = 0;   // operating mode (0 for the three-channel DAC)
    int value = 0;  // 8-bit code
};

// The output set last at a DAC address (0x4C, 0x4D or 0x4E) and channel.
std::optional<DacOutput> Dac(VirtualAdapter &adapter, int address, int channel);

// The ADC test waveform: offset + amplitude x sin(2 pi frequency t), kept to
// 0..65535. Default 100 Hz, amplitude 1000, offset 2048.
void SetAdcWaveform(VirtualAdapter &adapter, double frequencyHz, double amplitude, double offset = 2048);
// Sample k of an acquisition with this interval (microseconds).
uint16_t AdcSample(VirtualAdapter &adapter, int intervalUs, int k);
// A fixed level for a channel's single conversions; nullopt: the waveform.
void SetChannelLevel(VirtualAdapter &adapter, int channel, std::optional<uint16_t> level);
bool ChannelEnabled(VirtualAdapter &adapter, int channel);
int Reference(VirtualAdapter &adapter);
// Time from a triggered acquisition's command to its trigger (default 0).
void SetTriggerDelay(VirtualAdapter &adapter, std::chrono::microseconds delay);

// Frequency of the capture input's square wave (default 1000 Hz).
void SetCaptureWaveform(VirtualAdapter &adapter, double frequencyHz);
// Word k of a capture configured for this frequency (a multiple of 4 Hz),
// all of its 16 samples.
uint16_t CaptureWord(VirtualAdapter &adapter, unsigned frequencyHz, int k);

}  // namespace qbx::virt::analog
