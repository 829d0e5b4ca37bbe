// The packet frame: PEC, report layout, receipt checks, command names.
#include <gtest/gtest.h>

#include <cstring>

#include "link/Commands.h"
#include "link/Packet.h"
#include "quobrix/quobrix.h"

using namespace qbx::link;

// 0xF4 is the published check value for CRC-8 with polynomial 0x07, initial value 0 and no final
// XOR, so a change to any of these parameters fails here.
TEST(Crc8, CheckValueOfTheNineDigits) {
    const char *digits = "123456789";
    EXPECT_EQ(Crc8(reinterpret_cast<const uint8_t *>(digits), 9), 0xF4);
}

// The null pointer is allowed because a length of 0 means no byte is read; the result is then just
// the initial value.
TEST(Crc8, EmptyInputIsZero) { EXPECT_EQ(Crc8(nullptr, 0), 0); }

TEST(Packet, ReportOfAnEmptyCommand) {
    PACKET packet{};
    packet.marker = kPacketMarker;
    packet.type = PacketCmd;
    packet.sequence = 7;
    packet.command = Cmd_FirmwareVersion_Read;
    packet.pec = PacketPec(packet);
    uint8_t report[kReportSize];
    BuildReport(packet, report);
    // These are the bytes the PEC covers: everything after the PEC itself, with sequence 7 landing
    // in report[7] and command 10 in report[9]. The 0x08 in report[1] counts the marker, the PEC
    // and these six.
    const uint8_t header[] = {0x00, 0x01, 0x00, 0x07, 0x00, 0x0A};
    EXPECT_EQ(report[0], 0x3F);
    EXPECT_EQ(report[1], 0x08);
    EXPECT_EQ(report[2], 0x54);
    EXPECT_EQ(report[3], Crc8(header, sizeof header));
    EXPECT_EQ(0, std::memcmp(report + 4, header, sizeof header));
    // The report array starts uninitialised, so BuildReport has to clear the unused tail itself.
    for (size_t i = 10; i < kReportSize; ++i) {
        EXPECT_EQ(report[i], 0) << "byte " << i;
    }
}

TEST(Packet, ReceiptChecksInOrder) {
    PACKET good{};
    good.marker = kPacketMarker;
    good.type = PacketRep;
    good.command = 10;
    good.length = 4;
    good.pec = PacketPec(good);
    EXPECT_EQ(CheckPacket(good), 0);

    // Cases that break two rules at once pin the order: marker and length first, then PEC, then
    // command range.
    struct Case {
        const char *name;
        void (*spoil)(PACKET &);
        int status;
    } cases[] = {
        {"marker", [](PACKET &p) { p.marker = 0x55; }, ERR_INVALID_PACKET_HEADER},
        {"length 55", [](PACKET &p) { p.length = 55; }, ERR_INVALID_PACKET_HEADER},
        {"marker before PEC",
         [](PACKET &p) {
             p.marker = 0;
             p.pec ^= 1;
         },
         ERR_INVALID_PACKET_HEADER},
        {"PEC", [](PACKET &p) { p.pec ^= 1; }, ERR_CRC_FAILED},
        {"PEC before command", [](PACKET &p) { p.command = 200; }, ERR_CRC_FAILED},
        {"command",
         [](PACKET &p) {
             // 128 is the first code out of range. The PEC is computed again so that the packet
             // gets past the CRC check, unlike the case with 200.
             p.command = 128;
             p.pec = PacketPec(p);
         },
         ERR_INVALID_FUNCTION_CODE},
    };
    for (const Case &c : cases) {
        PACKET p = good;
        c.spoil(p);
        EXPECT_EQ(CheckPacket(p), c.status) << c.name;
    }
}

TEST(Commands, NameTableHas129Entries) {
    EXPECT_STREQ(CommandName(0), "Cmd_Invalid");
    EXPECT_STREQ(CommandName(10), "Cmd_FirmwareVersion_Read");
    EXPECT_STREQ(CommandName(16), "Cmd_Reserved_16");
    EXPECT_STREQ(CommandName(84), "Cmd_Packet");
    EXPECT_STREQ(CommandName(120), "Cmd_Strobix_WriteAndRead");
    EXPECT_STREQ(CommandName(127), "Cmd_Reserved_127");
    EXPECT_STREQ(CommandName(128), "Cmd_END");
    // Every listed code has its name and its place; every other is reserved.
    bool listed[128] = {};
// Each entry of the list expands to these three statements, and the flag catches a code that is
// listed twice.
#define QBX_COMMAND(name, code)                    \
  EXPECT_STREQ(CommandName(code), #name);          \
  EXPECT_FALSE(listed[code]) << "twice: " << code; \
  listed[code] = true;
#include "link/CommandList.inc"
#undef QBX_COMMAND
    for (int code = 0; code < 128; ++code) {
        if (!listed[code]) {
            EXPECT_EQ(CommandName(code), "Cmd_Reserved_" + std::to_string(code));
        }
    }
}
