// How long a transfer keeps a bus busy at its clock: the time the adapter
// needs before it can answer the command that made it.
#pragma once

#include <chrono>
#include <cstddef>

namespace qbx::virt {

// The I2C clock of a bus speed code (Cmd_I2C_Control): 0 100 kHz, 1 400 kHz,
// 2 1 MHz, 3 10 kHz; another code runs at 100 kHz.
int I2cClockHz(int speedCode);

// An I2C transaction: bytes on the bus (every address byte included), 9 bit
// times each (8 data bits and the acknowledge), one bit time for each start
// or repeated start and one for the stop.
std::chrono::microseconds I2cTime(size_t bytes, int starts, int clockHz);

// An SPI transfer of bytes at clockHz (8 bits a byte).
std::chrono::microseconds SpiTime(size_t bytes, int clockHz);

// The SPI clock of the divider sent by Cmd_SPI_Control: the adapter's 8 MHz
// source divided by it (0 taken as 1).
int SpiClockHz(int divider);

// A single-wire transfer of bits at the model's bit time.
std::chrono::microseconds SingleWireTime(size_t bits);
inline constexpr int kSingleWireBitUs = 10;

}  // namespace qbx::virt
