#include "link/Packet.h"

#include <array>
#include <cstring>

#include "quobrix/quobrix.h"

namespace qbx::link {
namespace {

constexpr std::array<uint8_t, 256> MakeCrc8Table() {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint8_t crc = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
        table[static_cast<size_t>(i)] = crc;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kCrc8Table = MakeCrc8Table();

}  // namespace

uint8_t Crc8(const uint8_t *data, size_t length) {
    uint8_t crc = 0;
    size_t i = 0;
    // Four bytes a step: a packet's few bytes cost fewer loop tests.
    for (; i + 4 <= length; i += 4) {
        crc = kCrc8Table[data[i] ^ crc];
        crc = kCrc8Table[data[i + 1] ^ crc];
        crc = kCrc8Table[data[i + 2] ^ crc];
        crc = kCrc8Table[data[i + 3] ^ crc];
    }
    for (; i < length; ++i) {
        crc = kCrc8Table[data[i] ^ crc];
    }
    return crc;
}

uint8_t PacketPec(const PACKET &packet) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&packet);
    size_t payload = packet.length > kMaxPayload ? kMaxPayload : packet.length;
    return Crc8(bytes + 2, 6 + payload);
}

void BuildReport(const PACKET &packet, uint8_t report[kReportSize]) {
    std::memset(report, 0, kReportSize);
    size_t length = kHeaderSize + packet.length;
    report[0] = kReportId;
    report[1] = static_cast<uint8_t>(length);
    std::memcpy(report + 2, &packet, length);
}

int CheckPacket(const PACKET &packet) {
    if (packet.marker != kPacketMarker || packet.length > kMaxPayload) {
        return ERR_INVALID_PACKET_HEADER;
    }
    if (PacketPec(packet) != packet.pec) {
        return ERR_CRC_FAILED;
    }
    if (packet.command >= 128) {
        return ERR_INVALID_FUNCTION_CODE;
    }
    return 0;
}

}  // namespace qbx::link
