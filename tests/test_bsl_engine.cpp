// The loader engine over a scripted transport: family tables, frames, reply
// handling, statuses, block limits, downloads and the read-back file.
#include <gtest/gtest.h>

#ifndef _WIN32
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/BslEngine.h"
#include "quobrix/quobrix.h"
#include "support/TestSystem.h"

using qbx::firmware::BslEngine;
using qbx::firmware::BslTransport;

namespace {

using Bytes = std::vector<uint8_t>;

// Records every frame sent; answers the send step with sendResult and each
// receive with the next scripted reply (0xEE when none is left).
class ScriptedTransport final : public BslTransport {
public:
    int Open(const char *) override { return 0; }
    int Close() override { return 0; }
    // Copies the bytes, so a frame the engine reuses for its next command does not change the
    // record. The result matters by family: 0 lets a framed command go on to its reply, while
    // family 2 gets its acknowledgement byte here.
    int Send(const BslFrame &frame) override {
        sent.emplace_back(frame.bytes, frame.bytes + frame.size);
        return sendResult;
    }
    // Each call uses up one scripted reply and sets the flag that LastReceiveFailed reports, so
    // flag and result agree. The copy is not bounded, so a scripted reply must fit into the bytes
    // of a BslFrame.
    int Receive(BslFrame &reply) override {
        if (replies.empty()) {
            failed = true;
            return 0xEE;
        }
        failed = false;
        Bytes next = replies.front();
        replies.pop_front();
        reply.size = static_cast<int>(next.size());
        std::memcpy(reply.bytes, next.data(), next.size());
        return 0;
    }
    void SetTrace(bool) override {}
    // The largest frame the transport carries, code and address included. Tests set it to 62 for
    // the size of a USB report.
    int FrameCapacity() const override { return capacity; }
    bool LastReceiveFailed() const override { return failed; }

    std::vector<Bytes> sent;
    std::deque<Bytes> replies;
    int sendResult = 0;
    int capacity = 256;
    bool failed = false;
};

// Opened in binary mode so that line ends reach the comparison unchanged. A file that cannot be
// opened reads as empty text.
std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempPath(const char *name) {
    // The process id keeps test processes that run side by side out of each other's files.
    return qbx::test::TempFolder() + "/qbx_bsl_" + std::to_string(qbx::test::ProcessId()) + "_" + name;
}

class Engine : public ::testing::Test {
protected:
    // family 0: no family selected.
    void Use(int family, int capacity = 256) {
        if (family) {
            ASSERT_EQ(BSL_setFamily(family), 0);
        }
        transport_.capacity = capacity;
        // Must come last, because selecting a family also selects a transport and would replace
        // this one. The engine is process-wide and keeps the pointer, so a test that sends has to
        // install its own transport or select a real one first.
        BslEngine::Instance().UseTransportForTest(&transport_);
    }
    ScriptedTransport transport_;
};

ImageBlock Block(int address, int count, uint8_t first = 0) {
    ImageBlock block{};
    block.address = address;
    block.count = count;
    // The count is stored as given, even beyond the array, so that oversized blocks can be built;
    // only the filling stops at 10240. Values wrap after 0xFF.
    for (int i = 0; i < count && i < 10240; ++i) {
        block.bytes[i] = static_cast<uint8_t>(first + i);
    }
    return block;
}

}  // namespace

// First in the file: the engine is process-wide, and nothing has selected a
// family yet when the suite runs in one process.
TEST_F(Engine, EverythingBeforeAFamilyIsUnsupported) {
    BslEngine::Instance().UseTransportForTest(&transport_);
    EXPECT_EQ(BSL_setCom(2), BSL_STATUS_UNSUPPORTED);
    EXPECT_EQ(BSL_massErase(), BSL_STATUS_UNSUPPORTED);
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), BSL_STATUS_UNSUPPORTED);
    // These two do not return a status. Without a family the size is -1 and the version is the
    // text ERROR.
    EXPECT_EQ(BSL_TX_BufferSize(), -1);
    EXPECT_STREQ(BSL_TX_BSL_Version_String(), "ERROR");
    EXPECT_TRUE(transport_.sent.empty());
}

TEST_F(Engine, BlockLimitsFollowFamilyAndTransport) {
    EXPECT_EQ(BSL_setFamily(3), 0);
    EXPECT_EQ(BslEngine::Instance().BlockLimit(), 240);
    EXPECT_EQ(BSL_setCom(2), 0);
    // The limit depends on the transport too: the same family takes 240 bytes on its default
    // transport and 48 on transport 2.
    EXPECT_EQ(BslEngine::Instance().BlockLimit(), 48);
    // Selecting a family again, even the same one, goes back to the default transport and its
    // limit. A call to BSL_setCom therefore belongs after BSL_setFamily.
    EXPECT_EQ(BSL_setFamily(3), 0);
    EXPECT_EQ(BslEngine::Instance().BlockLimit(), 240);
    // A refused family changes nothing: family 3 stays selected.
    EXPECT_EQ(BSL_setFamily(4), BSL_STATUS_UNSUPPORTED);
    EXPECT_EQ(BslEngine::Instance().Family(), 3);
    EXPECT_EQ(BSL_setCom(3), BSL_STATUS_UNSUPPORTED);
}

TEST_F(Engine, FramedFamilyFrames) {
    Use(3);
    // Frames start with the command code, and addresses follow as three bytes, low byte first:
    // 0x01FE00 goes as 00 FE 01. The CRC length has two bytes, also low first. A baud rate without
    // a code of its own is still sent, as FF. The lambdas capture nothing, which is what lets them
    // convert to plain function pointers.
    struct Case {
        const char *name;
        int (*call)();
        Bytes frame;
    } cases[] = {
        {"mass erase", [] { return BSL_massErase(); }, {0x15}},
        {"segment erase", [] { return BSL_eraseSegment(0x01FE00); }, {0x12, 0x00, 0xFE, 0x01}},
        {"toggle info", [] { return BSL_toggleInfo(); }, {0x13}},
        {"CRC", [] { return BSL_CRC_Check(0x4400, 0x1234); }, {0x16, 0x00, 0x44, 0x00, 0x34, 0x12}},
        {"load PC", [] { return BSL_LoadPC(0x2504); }, {0x17, 0x04, 0x25, 0x00}},
        {"baud rate", [] { return BSL_changeBaudRate(115200); }, {0x52, 0x06}},
        {"odd baud rate", [] { return BSL_changeBaudRate(12345); }, {0x52, 0xFF}},
    };
    for (const Case &c : cases) {
        transport_.sent.clear();
        transport_.replies = {{0x3B, 0x00}};
        c.call();
        ASSERT_EQ(transport_.sent.size(), 1u) << c.name;
        EXPECT_EQ(transport_.sent[0], c.frame) << c.name;
    }
    // The password is the first 32 bytes of the block under family 3, 16 under family 1.
    for (int family : {3, 1}) {
        // The order 3, 1 leaves family 1 selected after the loop, so the refusals checked below
        // are those of family 1.
        Use(family);
        transport_.sent.clear();
        transport_.replies = {{0x3B, 0x00}};
        // The block holds 40 bytes, more than either family sends; the rest is dropped without an
        // error. The address of the block does not appear in the frame.
        EXPECT_EQ(BSL_RX_Password(Block(0xFFE0, 40, 0x10)), 0);
        int length = family == 3 ? 32 : 16;
        Bytes want{0x11};
        for (int i = 0; i < length; ++i) {
            want.push_back(static_cast<uint8_t>(0x10 + i));
        }
        EXPECT_EQ(transport_.sent.at(0), want) << family;
    }
    // Families 1 and 3 have no family-2 commands.
    EXPECT_EQ(BSL_eraseCheck(0x4400, 16), BSL_STATUS_UNSUPPORTED);
    EXPECT_EQ(BSL_eraseMainOrInfo(0x4400), BSL_STATUS_UNSUPPORTED);
    EXPECT_EQ(BSL_setMemOffset(1), BSL_STATUS_UNSUPPORTED);
}

TEST_F(Engine, StatusAndDataReplies) {
    Use(3);
    // 0x3B opens a message reply, and the byte after it becomes the result. 0x3A opens a data
    // reply, whose content starts at the second byte.
    transport_.replies = {{0x3B, 0x05}};
    EXPECT_EQ(BSL_massErase(), 0x05);  // the message code
    transport_.sendResult = 0x51;      // a send step that fails ends the command
    // No reply is scripted here. If the engine still tried to receive after the failed send, the
    // result would be 0xEE and not 0x51.
    EXPECT_EQ(BSL_massErase(), 0x51);
    transport_.sendResult = 0;
    transport_.replies = {{0x3A, 0x34, 0x12}};
    EXPECT_EQ(BSL_CRC_Check(0x4400, 2), 0);
    BslFrame reply = BSL_get_RX_Buffer();
    EXPECT_EQ(reply.size, 3);
    EXPECT_EQ(reply.bytes[1] | reply.bytes[2] << 8, 0x1234);
    transport_.replies = {{0x3B, 0x07}};
    // A command that expects data can also be answered with a message, and its code is then the
    // result.
    EXPECT_EQ(BSL_CRC_Check(0x4400, 2), 0x07);
    EXPECT_EQ(BSL_CRC_Check(0x4400, 2), 0xEE);  // nothing came
    transport_.replies = {{0x3A, 0x04, 0x01}};
    // The size is read low byte first: 0x04 + 0x01 * 256 = 260.
    EXPECT_EQ(BSL_TX_BufferSize(), 260);
    transport_.replies = {{0x3B, 0x04}};
    // A message in place of the size gives -2 and not the message code, which could be taken for a
    // size. It differs from the -1 of a family without this command.
    EXPECT_EQ(BSL_TX_BufferSize(), -2);
}

TEST_F(Engine, VersionTextSlots) {
    Use(3);
    struct Case {
        Bytes reply;
        const char *text;
    } cases[] = {
        {{0x3A, 0x00, 0x01, 0x0A, 0x23}, "Vendor:[ZQ],CI:[01],API:[0:],PI:[23]"},
        {{0x3A, 0x07, 0xFF, 0x00, 0x9B}, "Vendor:[xx],CI:[??],API:[00],PI:[9;]"},
        {{0x3B, 0x04}, "ERROR"},
    };
    for (const Case &c : cases) {
        transport_.replies = {c.reply};
        const char *text = BSL_TX_BSL_Version_String();
        // The text has to be compared before the next call, which finds no reply and may write
        // over the same buffer. The line after this one compares the pointers, not the text.
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(text, BSL_TX_BSL_Version_String());  // the same buffer every call
    }
}

TEST_F(Engine, SyncFamilyFramesAndAcknowledgements) {
    Use(2);
    // Family 2 returns the loader's acknowledgement from the send step itself, so no reply is
    // scripted. 0x90 means accepted and becomes 0.
    transport_.sendResult = 0x90;
    EXPECT_EQ(BSL_eraseSegment(0xFC00), 0);
    // The code is followed by the length twice, the address low byte first, and two more bytes.
    // Without data the length is 4: two bytes of address and the two after it.
    EXPECT_EQ(transport_.sent.back(), (Bytes{0x16, 0x04, 0x04, 0x00, 0xFC, 0x02, 0xA5}));
    EXPECT_EQ(BSL_eraseMainOrInfo(0x1000), 0);
    EXPECT_EQ(transport_.sent.back(), (Bytes{0x16, 0x04, 0x04, 0x00, 0x10, 0x04, 0xA5}));
    EXPECT_EQ(BSL_massErase(), 0);
    EXPECT_EQ(transport_.sent.back(), (Bytes{0x18, 0x04, 0x04, 0x00, 0xFF, 0x06, 0xA5}));
    EXPECT_EQ(BSL_eraseCheck(0x4400, 0x0200), 0);
    // Here the last two bytes hold the length to check, low byte first: 0x0200 goes as 00 02.
    EXPECT_EQ(transport_.sent.back(), (Bytes{0x1C, 0x04, 0x04, 0x00, 0x44, 0x00, 0x02}));
    EXPECT_EQ(BSL_setMemOffset(0x0001), 0);
    EXPECT_EQ(transport_.sent.back(), (Bytes{0x21, 0x04, 0x04, 0x00, 0x00, 0x01, 0x00}));
    ImageBlock password = BSL_getDefaultPass();
    EXPECT_EQ(BSL_RX_Password(password), 0);
    EXPECT_EQ(transport_.sent.back().size(), 32u + 7u);
    // 0x24 is 36: the 32 password bytes and the 4 that are counted without data. The code and the
    // two length bytes are not counted, which gives 39 bytes for the whole frame.
    EXPECT_EQ(transport_.sent.back()[1], 0x24);
    transport_.sendResult = 0xA0;
    EXPECT_EQ(BSL_massErase(), 0xA0);  // any byte but 0x90

    // What family 2 lacks sends nothing.
    transport_.sent.clear();
    EXPECT_EQ(BSL_TX_BufferSize(), -1);
    EXPECT_STREQ(BSL_TX_BSL_Version_String(), "ERROR");
    EXPECT_EQ(BSL_toggleInfo(), BSL_STATUS_UNSUPPORTED);
    EXPECT_EQ(BSL_CRC_Check(0, 1), BSL_STATUS_UNSUPPORTED);
    EXPECT_EQ(BSL_LoadPC(0x2504), BSL_STATUS_UNSUPPORTED);
    EXPECT_EQ(BSL_changeBaudRate(9600), BSL_STATUS_UNSUPPORTED);
    EXPECT_TRUE(transport_.sent.empty());
}

TEST_F(Engine, DefaultPassword) {
    ImageBlock block = BSL_getDefaultPass();
    EXPECT_EQ(block.count, 32);
    EXPECT_EQ(block.address, 0xFFE0);
    // Only the first 32 bytes are FF and the rest of the record is zero. From 0xFFE0 they reach
    // just to the end of the 64K range, as 0xFFE0 + 32 = 0x10000. ASSERT stops at the first wrong
    // byte, so one mistake does not print thousands of lines.
    for (int i = 0; i < 10240; ++i) {
        ASSERT_EQ(block.bytes[i], i < 32 ? 0xFF : 0x00) << i;
    }
}

TEST_F(Engine, BlocksOutsideTheRecordAreRefused) {
    Use(3);
    ImageBlock block = Block(0xFFE0, 32);
    // One below the range, one above the 10240 bytes the record holds, and the largest int. Block
    // is built with a valid count, and only the count is changed afterwards.
    for (int count : {-1, 10241, 0x7FFFFFFF}) {
        block.count = count;
        EXPECT_EQ(BSL_RX_Password(block), BSL_STATUS_BAD_ARGUMENT) << count;
    }
    Use(2);
    // With the seven bytes around the data this would make a frame of 257 bytes, one more than the
    // 256 this transport carries.
    block.count = 250;  // more than one family-2 frame carries
    EXPECT_EQ(BSL_RX_Password(block), BSL_STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(transport_.sent.empty());
}

TEST_F(Engine, DownloadsWriteEveryBlockAndReportTheRefusedOne) {
    std::string image = "@4400\n";
    // Five lines of 16 bytes make 80. With a limit of 48 they go as 48 at 0x4400 and 32 at 0x4430
    // (0x4400 + 0x30); the two bytes at 0xFFE0 start a block of their own, which makes three
    // writes.
    for (int line = 0; line < 5; ++line) {
        image += "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF \n";
    }
    image += "@ffe0\n01 02 \nq\n";
    Use(3, 62);
    // Called for its block limit of 48. It also puts the real USB transport in place, so the
    // scripted one has to be installed again on the next line.
    ASSERT_EQ(BSL_setCom(2), 0);
    BslEngine::Instance().UseTransportForTest(&transport_);
    transport_.replies.assign(3, {0x3B, 0x00});
    // The download takes a writable buffer, so each run gets a fresh copy with its closing zero
    // and none depends on what an earlier run left in the text.
    std::vector<char> copy(image.begin(), image.end());
    copy.push_back(0);
    EXPECT_EQ(BSL_RX_TXT(copy.data(), 0), 0);
    ASSERT_EQ(transport_.sent.size(), 3u);
    EXPECT_EQ(transport_.sent[0].size(), 52u);  // 48 bytes, its code and address
    EXPECT_EQ(transport_.sent[1][1] | transport_.sent[1][2] << 8, 0x4430);
    EXPECT_EQ(transport_.sent[1].size(), 4u + 32u);
    EXPECT_EQ(transport_.sent[2], (Bytes{0x10, 0xE0, 0xFF, 0x00, 0x01, 0x02}));

    // The second block refused: its address is the result and nothing follows.
    transport_.sent.clear();
    transport_.replies = {{0x3B, 0x00}, {0x3B, 0x01}};
    copy.assign(image.begin(), image.end());
    copy.push_back(0);
    EXPECT_EQ(BSL_RX_TXT(copy.data(), 0), 0x4430);
    EXPECT_EQ(transport_.sent.size(), 2u);

    // Fast: the fast write, no replies awaited, 0 whatever happens.
    transport_.sent.clear();
    transport_.replies.clear();
    copy.assign(image.begin(), image.end());
    copy.push_back(0);
    EXPECT_EQ(BSL_RX_TXT(copy.data(), 1), 0);
    ASSERT_EQ(transport_.sent.size(), 3u);
    // The fast write has its own code, 0x1B in place of 0x10. With no reply scripted, a download
    // that waited for one would have failed at the first block.
    EXPECT_EQ(transport_.sent[0][0], 0x1B);

    // From a file, with the same block rules; the file stays open.
    std::string path = TempPath("download.txt");
    // The stream is a temporary that closes at the end of this statement, so the whole image is on
    // disk before the download reads it.
    std::ofstream(path, std::ios::binary) << image;
    transport_.sent.clear();
    transport_.replies.assign(3, {0x3B, 0x00});
    EXPECT_EQ(BSL_RX_TXT_File(path.c_str(), 0), 0);
    EXPECT_EQ(transport_.sent.size(), 3u);
    // The file is still open after the download and has to be closed before it is removed, as some
    // platforms refuse to delete an open file.
    EXPECT_EQ(BSL_closeZQ_Text(), 0);
    EXPECT_EQ(BSL_RX_TXT_File("/nonexistent/image.txt", 0), -2);
    std::remove(path.c_str());
}

TEST_F(Engine, BlocksLongerThanAFrameGoInPieces) {
    // Lines of 15 bytes: a block of 48 or more holds 60, which one USB report
    // cannot carry with its code and address (58 at most).
    std::string image = "@1000\n";
    for (int line = 0; line < 4; ++line) {
        image += "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n";
    }
    image += "q\n";
    Use(3, 62);
    ASSERT_EQ(BSL_setCom(2), 0);
    BslEngine::Instance().UseTransportForTest(&transport_);
    // One reply for each piece, not for each block: the single block of 60 bytes is sent as two
    // frames, and each waits for its own.
    transport_.replies.assign(2, {0x3B, 0x00});
    std::vector<char> copy(image.begin(), image.end());
    copy.push_back(0);
    EXPECT_EQ(BSL_RX_TXT(copy.data(), 0), 0);
    ASSERT_EQ(transport_.sent.size(), 2u);
    // The first frame is full: 58 bytes of data and 4 for code and address make 62. The 2 bytes
    // left over go to 0x1000 + 58 = 0x103A.
    EXPECT_EQ(transport_.sent[0].size(), 62u);
    EXPECT_EQ(transport_.sent[1].size(), 4u + 2u);
    EXPECT_EQ(transport_.sent[1][1] | transport_.sent[1][2] << 8, 0x1000 + 58);
}

TEST_F(Engine, ReadBackFileByteForByte) {
    Use(3);
    std::string path = TempPath("readback.txt");
    // The read-back appends to an existing file, so one left by an earlier run would spoil the
    // exact comparison.
    std::remove(path.c_str());
    Bytes first{0x3A};
    for (int i = 0; i < 16; ++i) {
        first.push_back(static_cast<uint8_t>(0xF0 + i));
    }
    // One request for 20 bytes is answered by two frames, 16 bytes and then 4. The engine keeps
    // receiving until it has the length it asked for, and the 0x3A at the start of each frame does
    // not count as data.
    transport_.replies = {first, {0x3A, 0x0A, 0x0B, 0x0C, 0x0D}};
    EXPECT_EQ(BSL_TX_TXT_File(path.c_str(), 0xFFE0, 20), 0);
    EXPECT_EQ(transport_.sent.at(0), (Bytes{0x18, 0xE0, 0xFF, 0x00, 20, 0}));
    // The address has five hex digits, data goes 16 bytes to a line, lines end in CR LF, and q
    // closes the image.
    EXPECT_EQ(Slurp(path),
              "@0FFE0\r\n"
              "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF\r\n"
              "0A 0B 0C 0D\r\n"
              "q\r\n");
    // Each call appends its own image.
    transport_.replies = {{0x3A, 0x5A}};
    EXPECT_EQ(BSL_TX_TXT_File(path.c_str(), 0x12345, 1), 0);
    EXPECT_NE(Slurp(path).find("q\r\n@12345\r\n5A\r\nq\r\n"), std::string::npos);
    std::remove(path.c_str());
}

TEST_F(Engine, ReadBackFailuresWriteNothing) {
    Use(3);
    std::string path = TempPath("readback_fail.txt");
    std::remove(path.c_str());
    // Too long for the read-back buffer: nothing opened.
    EXPECT_EQ(BSL_TX_TXT_File(path.c_str(), 0, 524289), BSL_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(BSL_TX_TXT_File(path.c_str(), 0, -1), BSL_STATUS_BAD_ARGUMENT);
    // The length is checked before the file is opened, so a refused call does not even leave an
    // empty file behind.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_TRUE(transport_.sent.empty());

    struct Case {
        const char *name;
        std::deque<Bytes> replies;
        int status;
    } cases[] = {
        {"message reply", {{0x3B, 0x04}}, BSL_STATUS_READBACK_FAILED},
        {"no reply", {}, BSL_STATUS_READBACK_FAILED},
        // 4 asked, 6 brought: the read fails rather than overrun.
        {"overlong reply", {{0x3A, 1, 2, 3, 4, 5, 6}}, BSL_STATUS_READBACK_FAILED},
    };
    for (Case &c : cases) {
        transport_.replies = c.replies;
        EXPECT_EQ(BSL_TX_TXT_File(path.c_str(), 0x4400, 4), c.status) << c.name;
        // Closing first forces out anything still buffered, so a partly written image could not
        // hide from the check below.
        BSL_closeZQ_Text();
        EXPECT_EQ(Slurp(path), "") << c.name;
    }
    std::remove(path.c_str());
    EXPECT_EQ(BSL_TX_TXT_File("/nonexistent/dir/file.txt", 0, 4), -2);
}

TEST_F(Engine, ReadsKeepToTheLengthAsked) {
    Use(3);
    uint8_t buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    transport_.replies = {{0x3A, 1, 2, 3}, {0x3A, 4, 5, 6}};
    // The first reply brings 3 of the 4 bytes and the second brings 3 more. One of those is stored
    // to complete the four, the other two are dropped, and the status reports the overrun. The
    // 0xEE bytes after them show that nothing was written past the length.
    EXPECT_EQ(BslEngine::Instance().Read(0x4400, 4, buffer), BSL_STATUS_REPLY_OVERRUN);
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(Engine, FamilyTwoReadsLeaveTheirBytesInTheReply) {
    Use(2);
    transport_.sendResult = 0x80;  // the loader's data frame follows
    transport_.replies = {{0xDE, 0xAD}};
    uint8_t buffer[2] = {};
    EXPECT_EQ(BslEngine::Instance().Read(0x1000, 2, buffer), 0);
    EXPECT_EQ(transport_.sent.back(), (Bytes{0x14, 0x04, 0x04, 0x00, 0x10, 0x02, 0x00}));
    // A family 2 reply has no leading 0x3A, so its data starts at byte 0 of the reply buffer.
    // Under family 3 it starts at byte 1.
    EXPECT_EQ(buffer[0], 0xDE);
    EXPECT_EQ(BSL_get_RX_Buffer().bytes[1], 0xAD);
    transport_.sendResult = 0x90;  // not a data frame
    // 0x90 is success for commands that only need an acknowledgement, but a read needs data, so
    // here it is returned as the error.
    EXPECT_EQ(BslEngine::Instance().Read(0x1000, 2, buffer), 0x90);
}

TEST_F(Engine, FastDownloadWithoutADevice) {
    ASSERT_EQ(BSL_setFamily(3), 0);
    ASSERT_EQ(BSL_setCom(2), 0);  // the real USB transport, not opened
    char image[] = "@4400\n01 02 03 \nq\n";
    // Nothing can be sent, and the fast download still returns 0. The same image without the flag
    // returns 0x4400, the address of the block that failed.
    EXPECT_EQ(BSL_RX_TXT(image, 1), 0);
    char again[] = "@4400\n01 02 03 \nq\n";
    EXPECT_EQ(BSL_RX_TXT(again, 0), 0x4400);  // without the fast flag it fails
    // A command whose reply never came fails with the code the receive left
    // (2: not open), whatever the previous reply said.
    testing::internal::CaptureStderr();
    // The capture starts after the downloads above, so the text compared below is the output of
    // this one command.
    EXPECT_EQ(BSL_massErase(), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FAIL(02)\n");
    EXPECT_EQ(BSL_CRC_Check(0x4400, 2), 2);
    EXPECT_EQ(BSL_TX_BufferSize(), -2);
    EXPECT_STREQ(BSL_TX_BSL_Version_String(), "ERROR");
    EXPECT_EQ(BSL_close_BSL(), 2);
}

TEST_F(Engine, TraceGoesToItsFileNotToStandardOutput) {
    std::string path = TempPath("trace.txt");
    // Set before the trace is switched on, since BSL_SetVerbose(1) is the call that opens the
    // file.
    qbx::test::SetEnv("QBX_BSL_TRACE", path);
    Use(3);
    EXPECT_EQ(BSL_SetVerbose(1), 0);
    EXPECT_EQ(BSL_massErase(), 0xEE);  // no reply: FAIL
    EXPECT_EQ(BSL_SetVerbose(0), 0);
    EXPECT_EQ(BSL_SetVerbose(0), 0);  // never on again: nothing to close
    // Read only after the trace is switched off, when the file has been closed and its content is
    // complete.
    std::string trace = Slurp(path);
    EXPECT_NE(trace.find("Verbose mode on.\n"), std::string::npos);
    EXPECT_NE(trace.find("FAIL(ee)\n"), std::string::npos);
    // With the trace off, a FAIL line goes to standard error, not the file,
    // and never to the client's standard output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(BSL_massErase(), 0xEE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FAIL(ee)\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The file still holds exactly what it held before, so the second FAIL line was not added to
    // it.
    EXPECT_EQ(Slurp(path), trace);
    qbx::test::UnsetEnv("QBX_BSL_TRACE");
    std::remove(path.c_str());
}

TEST_F(Engine, UsbByteTraceOfASentFrame) {
    std::string path = TempPath("usbtrace.txt");
    qbx::test::SetEnv("QBX_BSL_TRACE", path);
    ASSERT_EQ(BSL_setFamily(3), 0);
    ASSERT_EQ(BSL_setCom(2), 0);
    EXPECT_EQ(BSL_SetVerbose(1), 0);
    EXPECT_EQ(BSL_massErase(), 2);  // not open: sent (and traced), nothing received
    EXPECT_EQ(BSL_SetVerbose(0), 0);
    // The trace shows the frame's length, 1, then its only byte, 0x15, and then 61 bytes of 0xAC
    // that fill the data part up to 62. The frame length alone therefore tells data from filling.
    std::string want = "Verbose mode on.\n{01} {15} ";
    for (int i = 0; i < 61; ++i) {
        want += "{ac} ";
    }
    want += "FAIL(02)\n";
    EXPECT_EQ(Slurp(path), want);
    qbx::test::UnsetEnv("QBX_BSL_TRACE");
    std::remove(path.c_str());
}

// What the commands cannot carry is refused before anything is sent: a
// 16-bit CRC length, a 24-bit read-back range.
TEST_F(Engine, ArgumentsBeyondTheCommandFieldsAreRefused) {
    Use(3);
    std::string path = TempPath("refused.txt");
    std::remove(path.c_str());
    const int bad = BSL_STATUS_BAD_ARGUMENT;
    // One more than 16 bits hold. Cut to the field it would go out as length 0, so it is refused
    // instead.
    EXPECT_EQ(BSL_CRC_Check(0x4400, 0x10000), bad);
    EXPECT_EQ(BSL_CRC_Check(0x4400, -1), bad);
    // The smallest int is written as a subtraction because 2147483648 by itself does not fit an
    // int.
    EXPECT_EQ(BSL_TX_TXT_File(path.c_str(), -2147483647 - 1, 4), bad);
    EXPECT_EQ(BSL_TX_TXT_File(path.c_str(), -1, 4), bad);
    // The address alone is still valid, but two bytes from 0xFFFFFF run past the end of the 24-bit
    // range. Start and length have to be checked together.
    EXPECT_EQ(BSL_TX_TXT_File(path.c_str(), 0xFFFFFF, 2), bad);
    EXPECT_TRUE(transport_.sent.empty());
    EXPECT_FALSE(std::ifstream(path).good());
    transport_.replies.push_back({0x3A, 0x34, 0x12});
    // The largest length that fits is accepted and goes out as FF FF, so the limit is not set one
    // too low.
    EXPECT_EQ(BSL_CRC_Check(0x4400, 0xFFFF), 0);
    ASSERT_EQ(transport_.sent.size(), 1u);
    EXPECT_EQ(transport_.sent[0], (Bytes{0x16, 0x00, 0x44, 0x00, 0xFF, 0xFF}));
}

#ifndef _WIN32
// The trace file is opened as the debug log is: a link planted at its name
// is not followed (its target keeps its content), a FIFO there does not
// block, and the trace then goes to standard error.
TEST_F(Engine, TraceFileOpensOnlyARegularFile) {
    std::string target = TempPath("victim.txt");
    std::string link = TempPath("tracelink.txt");
    std::string fifo = TempPath("tracefifo.txt");
    std::ofstream(target) << "keep me";
    // Both names are cleared first, because symlink and mkfifo fail when the name already exists.
    std::remove(link.c_str());
    std::remove(fifo.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Use(3);
    for (const std::string &path : {link, fifo}) {
        qbx::test::SetEnv("QBX_BSL_TRACE", path);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Switching the trace on still succeeds when its file cannot be used; only the message on
        // standard error tells. An open that waited for a reader of the FIFO would hang the test
        // here.
        EXPECT_EQ(BSL_SetVerbose(1), 0);
        EXPECT_EQ(BSL_SetVerbose(0), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_NE(err.find("Error creating log file."), std::string::npos) << path;
    }
    // Checked after both rounds. Had the link been followed, the trace text would be in this file.
    EXPECT_EQ(Slurp(target), "keep me");
    qbx::test::UnsetEnv("QBX_BSL_TRACE");
    std::remove(link.c_str());
    std::remove(fifo.c_str());
    std::remove(target.c_str());
}
#endif
