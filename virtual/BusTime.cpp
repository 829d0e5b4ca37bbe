/*
 * Turns a byte or bit count and a clock into the time a bus stays busy. I2C and SPI reduce their
 * transfer to bits for one shared conversion; single-wire multiplies by a fixed bit time.
 */
#include "virtual/BusTime.h"

namespace qbx::virt {
namespace {

constexpr int kSpiSourceHz = 8'000'000;

// Whole microseconds, rounded up: a transfer never takes less than its bits.
std::chrono::microseconds BitTime(long long bits, int clockHz) {
    if (clockHz <= 0) {
        clockHz = 1;
    }
    // Rounding up turns 9 bits at 400 kHz, 22.5 us, into 23.
    return std::chrono::microseconds((bits * 1'000'000 + clockHz - 1) / clockHz);
}

}  // namespace

int I2cClockHz(int speedCode) {
    switch (speedCode) {
    case 1:
        return 400'000;
    case 2:
        return 1'000'000;
    case 3:
        return 10'000;
    default:
        return 100'000;
    }
}

std::chrono::microseconds I2cTime(size_t bytes, int starts, int clockHz) {
    // One address and one data byte after one start make 20 bits, 200 us at 100 kHz.
    return BitTime(9LL * static_cast<long long>(bytes) + starts + 1, clockHz);
}

std::chrono::microseconds SpiTime(size_t bytes, int clockHz) {
    return BitTime(8LL * static_cast<long long>(bytes), clockHz);
}

int SpiClockHz(int divider) { return kSpiSourceHz / (divider > 0 ? divider : 1); }

std::chrono::microseconds SingleWireTime(size_t bits) {
    return std::chrono::microseconds(static_cast<long long>(bits) * kSingleWireBitUs);
}

}  // namespace qbx::virt
