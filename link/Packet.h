// The packet frame: one packet per 64-byte HID report, with its PEC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbx::link {

constexpr uint8_t kReportId = 0x3F;
constexpr size_t kReportSize = 64;       // output reports, report ID included
constexpr size_t kInputBufferSize = 66;  // input reports are read into this
constexpr size_t kMinInputReport = 10;
constexpr uint8_t kPacketMarker = 0x54;
constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxPayload = 54;

enum PacketType : uint8_t {
    PacketCmd = 1,
    PacketRep = 2,
    PacketErr = 3,
    PacketPld = 4,
    PacketInt = 5,
};

#pragma pack(push, 1)
struct PACKET {
    uint8_t marker;
    uint8_t pec;
    uint8_t length;  // payload length
    uint8_t type;
    uint8_t reserved;
    uint8_t sequence;
    uint8_t status;  // signed status code in error packets
    uint8_t command;
    uint8_t payload[kMaxPayload];
};
#pragma pack(pop)
static_assert(sizeof(PACKET) == 62);

// A received packet: the PACKET and two spare bytes, so that a report's whole
// packet area (up to 64 bytes) can be copied in.
struct ReceivedPacket {
    PACKET packet;
    uint8_t spare[2];
};
static_assert(sizeof(ReceivedPacket) == 64);

// CRC-8, polynomial 0x07, initial 0, no reflection, no final XOR (SMBus PEC).
uint8_t Crc8(const uint8_t *data, size_t length);
// PEC of a packet: over payload length, type, reserved, sequence, status,
// command and payload.
uint8_t PacketPec(const PACKET &packet);

// Fills report (64 bytes) with report ID, length and the packet, zero padded.
// packet.length must be at most kMaxPayload.
void BuildReport(const PACKET &packet, uint8_t report[kReportSize]);

// The checks on a received packet, in order: marker and payload length, PEC,
// command code. Returns 0 or the status the packet is turned into.
int CheckPacket(const PACKET &packet);

}  // namespace qbx::link
