// The packet log: its line format, and what client processes with virtual
// adapters leave in PacketLog.log (the log's state is process-wide).
// GCC 12 warns falsely inside <regex> (and the <functional> it uses) in
// sanitizer builds; they come first, so that the pragma covers them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <functional>
#include <regex>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "link/Commands.h"
#include "link/PacketLog.h"
#include "quobrix/quobrix.h"
#include "support/ClientProcess.h"
#include "support/TestSystem.h"
#include "support/TextFiles.h"
#include "support/VirtualFixture.h"
#include "virtual/VirtualAdapter.h"

using namespace qbx;
using link::PACKET;
namespace fs = std::filesystem;

using qbx::test::ReadFile;
using qbx::test::WriteFile;

namespace {

// Builds a packet as the line tests feed it to the formatter. The length field holds the payload
// bytes alone, without the header. The PEC must come last, because it is computed from the
// filled-in packet. Nothing checks the payload's size, so the list has to fit the packet's payload
// array.
PACKET Packet(uint8_t type, uint8_t sequence, uint8_t command, std::initializer_list<uint8_t> payload,
              uint8_t status = 0) {
    PACKET packet{};
    packet.marker = link::kPacketMarker;
    packet.type = type;
    packet.sequence = sequence;
    packet.command = command;
    packet.status = status;
    packet.length = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), packet.payload);
    packet.pec = link::PacketPec(packet);
    return packet;
}

TEST(PacketLogLine, NamesAreCutOrPaddedToEighteenCharacters) {
    link::RewriteCommandNames();
    EXPECT_STREQ(link::CommandName(link::Cmd_I2C_Control), "I2C_Control.......");
    EXPECT_STREQ(link::CommandName(link::Cmd_Status_GetControllerType), "Status_GetControll");
    // A code past the table gets this short fallback, which is neither cut nor padded.
    EXPECT_STREQ(link::CommandName(link::kCommandCount), "Cmd_END") << "only codes 0 to 127";
    // The tests of this process share the name table, so each may rewrite it without knowing
    // whether another did so before.
    link::RewriteCommandNames();  // a second time changes nothing
    EXPECT_STREQ(link::CommandName(link::Cmd_I2C_Control), "I2C_Control.......");
}

TEST(PacketLogLine, DirectionTypeStatusAndData) {
    link::RewriteCommandNames();
    struct Case {
        PACKET packet;
        int instance;
        // The whole packet's length as the Len column shows it: eight header bytes plus the
        // payload, so four data bytes give 12, printed 0C. It is passed beside the packet and not
        // taken from packet.length.
        int length;
        const char *expected;
    };
    const Case cases[] = {
        {Packet(link::PacketCmd, 5, 10, {0, 0, 0, 0}), 1, 12,
         "T  1005> CMD:0A FirmwareVersion_Re Len:0C PEC:%02X Stat:  0.  Data[04]: 00 00 00 00 \n"},
        {Packet(link::PacketRep, 5, 10, {2, 6, 3, 0}), 1, 12,
         "T <1005  REP:0A FirmwareVersion_Re Len:0C PEC:%02X Stat:  0.  Data[04]: 02 06 03 00 \n"},
        {Packet(link::PacketPld, 0, 20, {0x41}), 3, 9,
         "T ASYNC  PLD:14 UART_Read......... Len:09 PEC:%02X Stat:  0.  Data[01]: 41 \n"},
        {Packet(link::PacketInt, 0, 32, {}), 0, 8,
         "T ASYNC  INT:20 Interrupt_Received Len:08 PEC:%02X Stat:  0.  Data[00]: <none>\n"},
        {Packet(link::PacketErr, 7, 100, {}, 0xD5), 0, 8,
         "T <0007  ERR:64 I2C_ReadWithAddres Len:08 PEC:%02X Stat:-43.  Data[00]: I2C busy (transfer is pending)\n"},
        {Packet(0x0E, 9, 1, {}), 2, 8,
         "T <2009  ???:01 I2C_Control....... Len:08 PEC:%02X Stat:  0.  Data[00]: <none>\n"},
    };
    for (const Case &c : cases) {
        char line[512];
        link::FormatPacketLine(line, sizeof line, "T", c.instance, c.length, c.packet);
        char expected[512];
        // Each expected text is itself a format with one gap, the PEC, so that the table needs no
        // checksums worked out by hand.
        std::snprintf(expected, sizeof expected, c.expected, c.packet.pec);
        EXPECT_STREQ(line, expected);
    }
}

// Runs in a client process of its own, started by SentAndReceivedPacketsOfEachSlot, which then
// checks the log this leaves. The order of the steps matters, since the log is matched against
// them.
QBX_CLIENT_SCENARIO(PacketsOfTwoAdapters) {
    ASSERT_TRUE(virt::VirtualBus::Instance().Reset("QBP001:latency_us=0,QBP002:latency_us=0"));
    qbxSuppressFirmwareCheck(1);
    // Switched on before the opens, so that the packets of opening both adapters are logged too.
    EXPECT_EQ(qbxEnablePacketLogging(1), -1);
    int first = qbxOpen("QBP001");
    int second = qbxOpen("QBP002");
    ASSERT_EQ(second, 0x3011);
    auto adapter = virt::VirtualBus::Instance().Find("QBP002");
    // The first byte is the command code, 10 or 0x0A. All five bytes also count as data, so the
    // log shows Len:0D (8 + 5) and Data[05] starting with 0A.
    const char request[5] = {10, 0, 0, 0, 0};
    EXPECT_EQ(qbxSendRawData(second, request, 5), 0);
    // Makes the adapter answer command 10 with an error packet of status -43, until the call with
    // 0 below lets it succeed again.
    adapter->FailCommand(10, -43);
    EXPECT_EQ(qbxSendRawData(second, request, 5), ERR_I2C_BUSY);
    adapter->FailCommand(10, 0);
    adapter->SendPayload(link::Cmd_UART_Read, {1, 2, 3});
    // Reports are read in order: once this reply is in, the payload is logged.
    EXPECT_EQ(qbxSendRawData(second, request, 5), 0);
    // The percent signs show whether the comment is written as plain text: used as a format, %s
    // would ask for an argument that does not exist.
    EXPECT_GT(qbxLogComment("50% done %s"), 0);
    EXPECT_EQ(qbxEnablePacketLogging(0), 1);
    // Slot 0 sends this five-byte request only here, with logging off. One line with a 000x number
    // and Len:0D would therefore prove that the switch failed.
    EXPECT_EQ(qbxSendRawData(first, request, 5), 0);
    EXPECT_EQ(qbxLogComment("not logged"), 0);
    qbxClose(first);
    qbxClose(second);
}

class PacketLogTest : public ::testing::Test {
protected:
    std::string Logs() const { return test::DocumentsFolderUnder(home_.Path()) + "/Quobrix/Logs"; }
    // The test framework makes a new fixture for each test, so no test sees the logs or settings
    // of another.
    test::TempHome home_;
};

TEST_F(PacketLogTest, SentAndReceivedPacketsOfEachSlot) {
    ASSERT_EQ(test::RunClient(home_.Path(), "Tester", "PacketsOfTwoAdapters"), 0);
    std::string log = ReadFile(Logs() + "/PacketLog.log");
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(^\*{6} \n\n\*{10} NEW SESSION \*{10} \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\n\n$)",
                        std::regex::multiline)))
        << log;
    // Slot 0 and slot 1, each command answered under its own number.
    EXPECT_TRUE(std::regex_search(log, std::regex(stamp + R"(  000\d> CMD:6A Status_GetControll Len:0C )")));
    // Holds iterators into log, so log must stay alive and unchanged while sent is used.
    std::smatch sent;
    const std::regex request(stamp + R"(  (1\d{3})> CMD:0A FirmwareVersion_Re Len:0D PEC:[0-9A-F]{2} Stat:  0\.  )"
                                     R"(Data\[05\]: 0A 00 00 00 00 \n)");
    ASSERT_TRUE(std::regex_search(log, sent, request)) << log;
    // The reply must carry the very number captured from the request: after "1012>" only "<1012"
    // will do.
    EXPECT_TRUE(std::regex_search(log, std::regex(stamp + " <" + sent[1].str() + "  REP:0A FirmwareVersion_Re")));
    EXPECT_TRUE(
        std::regex_search(log, std::regex(stamp +
                                          R"( <1\d{3}  ERR:0A FirmwareVersion_Re Len:08 PEC:[0-9A-F]{2} Stat:-43\.  )"
                                          R"(Data\[00\]: I2C busy \(transfer is pending\)\n)")));
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(stamp +
                   R"( ASYNC  PLD:14 UART_Read\.{9} Len:0B PEC:[0-9A-F]{2} Stat:  0\.  Data\[03\]: 01 02 03 \n)")));
    EXPECT_NE(log.find("****** COMMENT: 50% done %s\n"), std::string::npos);
    EXPECT_NE(log.find("****** " + std::string(70, '#') + "\n"), std::string::npos);
    EXPECT_EQ(log.find("not logged"), std::string::npos);
    EXPECT_FALSE(std::regex_search(log, std::regex(R"( 000\d> CMD:0A FirmwareVersion_Re Len:0D)")))
        << "sent after logging was switched off";

    std::string debugLog = ReadFile(Logs() + "/Tester API Debug.log");
    const std::string logging = " Logging packets to ";
    size_t at = debugLog.find(logging);
    ASSERT_NE(at, std::string::npos) << debugLog;
    at += logging.size();
    // The path runs from the end of the fixed text up to the next " [". Were that mark missing,
    // the count would reach to the end of the log and the comparison would fail.
    EXPECT_EQ(test::NativePath(debugLog.substr(at, debugLog.find(" [", at) - at)),
              test::NativePath(Logs() + "/PacketLog.log"));
    EXPECT_NE(debugLog.find(" Packet logging enabled. ["), std::string::npos);
    EXPECT_NE(debugLog.find(" Packet logging is enabled. ["), std::string::npos);
}

// Does not switch packet logging on itself: that is left to the settings file the test writes.
// Opening the adapter is enough to send the firmware version command the test looks for.
QBX_CLIENT_SCENARIO(OnePacket) {
    ASSERT_TRUE(virt::VirtualBus::Instance().Reset("QBP001:latency_us=0"));
    qbxSuppressFirmwareCheck(1);
    int handle = qbxOpen("QBP001");
    EXPECT_GT(handle, 0);
    qbxClose(handle);
}

TEST_F(PacketLogTest, ALogAbove50000BytesMovesToTheBackupAtTheFirstEntry) {
    // Packet logging from the settings, as a user switches it on.
    WriteFile(test::LocalDataFolderUnder(home_.Path()) + "/ZQ Quobrix/Tester.ini",
              "[API Debug]\nSettings=6\nPacketLogging=1\n");
    // The two sizes lie on either side of the limit: 50001 bytes move to the backup, exactly 50000
    // stay. Both files are written anew each round, because the round before changed them.
    for (size_t size : {50001u, 50000u}) {
        SCOPED_TRACE(size);
        const std::string path = Logs() + "/PacketLog.log";
        const std::string old(size, 'x');
        WriteFile(path, old);
        // A backup that already exists shows both outcomes: it is replaced when the log moves and
        // left alone when it does not.
        WriteFile(path + ".bak", "older\n");
        std::string output;
        ASSERT_EQ(test::RunClient(home_.Path(), "Tester", "OnePacket", {}, &output), 0);
        std::string log = ReadFile(path);
        if (size > 50000) {
            EXPECT_EQ(ReadFile(path + ".bak"), old);
            // Searching backwards from position 0 can match only at the start, so the new log must
            // begin with its own first entry and hold none of the old text.
            EXPECT_EQ(log.rfind("****** ", 0), 0u);
        } else {
            EXPECT_EQ(ReadFile(path + ".bak"), "older\n");
            // Below the limit the new entries are appended, so the old bytes still come first.
            EXPECT_EQ(log.compare(0, size, old), 0);
        }
        EXPECT_NE(log.find("> CMD:0A FirmwareVersion_Re"), std::string::npos);
        // (On Windows, where the message box fails without a display, with
        // the notice's own CR LF.)
#ifdef _WIN32
        const std::string eol = "\r\n";
#else
        const std::string eol = "\n";
#endif
        EXPECT_NE(output.find("option is enabled and may slightly affect performance:" + eol + eol +
                              "    - Communications packet logging"),
                  std::string::npos)
            << output;
    }
}

}  // namespace
