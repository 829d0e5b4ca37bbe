// CRC-16 with polynomial 0x1021, no reflection, no final XOR (the CCITT-FALSE
// form): the check of the loader's serial frames and of its CRC command.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbx::firmware {

constexpr uint16_t kCrc16Initial = 0xFFFF;

constexpr uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
    unsigned x = ((crc >> 8) ^ byte) & 0xFF;
    x ^= x >> 4;
    return static_cast<uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
}

constexpr uint16_t Crc16(const uint8_t *bytes, size_t count, uint16_t crc = kCrc16Initial) {
    for (size_t i = 0; i < count; ++i) {
        crc = Crc16Update(crc, bytes[i]);
    }
    return crc;
}

}  // namespace qbx::firmware
