// The loader engine over a serial line: a pseudo-terminal pair with the
// virtual loader on its far end, for all three families.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/BuiltInImages.h"
#include "firmware/Crc16.h"
#include "platform/SerialPort.h"
#include "quobrix/quobrix.h"
#include "virtual/BslSerialHost.h"

using qbx::virt::BslBytes;
using qbx::virt::BslSerialHost;

namespace {

// Bit by bit, as the polynomial reads: a second opinion on the table-free
// update the engine uses.
uint16_t BitwiseCrc(const std::vector<uint8_t> &bytes) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i) {
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SerialLoader : public ::testing::TestWithParam<int> {
protected:
    void Start(int family) {
        host_ = std::make_unique<BslSerialHost>(family);
        ASSERT_TRUE(host_->Ok());
        ASSERT_EQ(BSL_setFamily(family), 0);
        ASSERT_EQ(BSL_setCom(1), 0);
        ASSERT_EQ(BSL_initialize_BSL(host_->SlavePath().c_str()), 0);
        host_->ClearWire();
    }
    void TearDown() override {
        BSL_close_BSL();
        host_.reset();
    }
    std::unique_ptr<BslSerialHost> host_;
};

}  // namespace

TEST(SerialCrc, CheckValueAndUpdateRule) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(qbx::firmware::Crc16(check, sizeof check), 0x29B1);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 300; ++i) {
        bytes.push_back(static_cast<uint8_t>(i * 37));
    }
    EXPECT_EQ(qbx::firmware::Crc16(bytes.data(), bytes.size()), BitwiseCrc(bytes));
}

TEST(SerialPortNames, ComNamesMapToSerialDevices) {
    using qbx::platform::SerialPort;
    EXPECT_EQ(SerialPort::DevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(SerialPort::DevicePath("COM12"), "/dev/ttyS11");
    EXPECT_EQ(SerialPort::DevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(SerialPort::DevicePath("COM0"), "COM0");
    EXPECT_EQ(SerialPort::DevicePath("COMX"), "COMX");
}

TEST(SerialOpen, MissingPortFails) {
    ASSERT_EQ(BSL_setFamily(3), 0);
    ASSERT_EQ(BSL_setCom(1), 0);
    EXPECT_EQ(BSL_initialize_BSL("/dev/nonexistent-port"), 1);
    EXPECT_EQ(BSL_close_BSL(), 2);
}

TEST_F(SerialLoader, MassEraseFrameCarriesItsCrc) {
    Start(3);
    ASSERT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
    host_->ClearWire();
    EXPECT_EQ(BSL_massErase(), 0);
    uint16_t crc = BitwiseCrc({0x15});
    EXPECT_EQ(host_->Wire(),
              (BslBytes{0x80, 0x01, 0x00, 0x15, static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)}));
}

TEST_F(SerialLoader, RamLoaderDownloadCheckAndStart) {
    Start(3);
    EXPECT_TRUE(host_->Loader().Locked());
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);  // erased vectors
    std::string text = qbx::firmware::RamLoaderImage();
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    EXPECT_EQ(BSL_RX_TXT(copy.data(), 0), 0);
    // The loader holds exactly the image: its CRC and a read-back agree.
    std::vector<char> again(text.begin(), text.end());
    again.push_back(0);
    ImageBlock block = BSL_readZQ_Text(again.data(), 10240);
    ASSERT_EQ(block.count, 3328);
    EXPECT_EQ(BSL_CRC_Check(0x2500, block.count), 0);
    BslFrame reply = BSL_get_RX_Buffer();
    EXPECT_EQ(reply.bytes[1] | reply.bytes[2] << 8, qbx::firmware::Crc16(block.bytes, 3328));
    EXPECT_EQ(host_->Loader().Read(0x2500, 3328), BslBytes(block.bytes, block.bytes + 3328));
    EXPECT_STREQ(BSL_TX_BSL_Version_String(), "Vendor:[ZQ],CI:[01],API:[0:],PI:[23]");
    EXPECT_EQ(BSL_TX_BufferSize(), 260);
    EXPECT_EQ(BSL_LoadPC(0x2504), 0);
    // The start is seen by the loader once it has taken the frame; the next
    // command's answer comes after it.
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
    EXPECT_TRUE(host_->Loader().RamLoaderRunning());
    EXPECT_EQ(BSL_changeBaudRate(115200), 0);
}

TEST_P(SerialLoader, WriteReadBackAndErasePerFamily) {
    int family = GetParam();
    Start(family);
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
    char image[] = "@4400\n01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 \n11 12 13 14 \nq\n";
    EXPECT_EQ(BSL_RX_TXT(image, 0), 0);
    std::string path = "/tmp/qbx_bsl_serial_" + std::to_string(getpid()) + "_" + std::to_string(family);
    std::remove(path.c_str());
    EXPECT_EQ(BSL_TX_TXT_File(path.c_str(), 0x4400, 20), 0);
    EXPECT_EQ(Slurp(path), "@04400\r\n01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\r\n11 12 13 14\r\nq\r\n");
    std::remove(path.c_str());
    // A write over bytes not erased shows: family 1 and 3 report it.
    char over[] = "@4400\nFF 00 \nq\n";
    if (family != 2) {
        EXPECT_EQ(BSL_RX_TXT(over, 0), 0x4400);
        EXPECT_EQ(host_->Loader().Peek(0x4401), 0x00);
    }
    EXPECT_EQ(BSL_eraseSegment(0x4400), 0);
    EXPECT_EQ(host_->Loader().Peek(0x4400), 0xFF);
    if (family == 2) {
        EXPECT_EQ(BSL_eraseCheck(0x4400, 0x200), 0);
        char again[] = "@4400\n01 \nq\n";
        EXPECT_EQ(BSL_RX_TXT(again, 0), 0);
        EXPECT_EQ(BSL_eraseCheck(0x4400, 0x200), 0xA0);
    }
    EXPECT_EQ(BSL_massErase(), 0);
    EXPECT_EQ(host_->BadFrames(), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, SerialLoader, ::testing::Values(1, 2, 3));

TEST_F(SerialLoader, WrongPasswordMassErasesThenErasedVectorsUnlock) {
    Start(3);
    host_->Loader().Poke(0xFFFE, 0x10);  // a programmed vector: the erased password is wrong
    host_->Loader().Poke(0x5000, 0x42);
    EXPECT_EQ(BSL_massErase(), 0x04);  // locked
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0x05);
    EXPECT_EQ(host_->Loader().Peek(0x5000), 0xFF);
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
}

TEST_F(SerialLoader, BrokenRepliesAreReportedAndNothingOverruns) {
    Start(3);
    ASSERT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
    struct Case {
        const char *name;
        BslBytes raw;
        int status;
    } cases[] = {
        {"not 0x80", {0x81, 0x02, 0x00}, 0x51},
        {"longer than a frame", {0x80, 0x01, 0x01}, 0x51},  // 257 bytes announced
        {"CRC", {0x80, 0x02, 0x00, 0x3B, 0x00, 0x12, 0x34}, 0x52},
    };
    for (const Case &c : cases) {
        host_->ReplaceNextReply(c.raw);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(BSL_massErase(), c.status) << c.name;
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_NE(out.find("FAIL("), std::string::npos) << c.name;
        if (c.status == 0x52) {
            EXPECT_NE(out.find("Fail on low byte Expected:"), std::string::npos);
        }
    }
    EXPECT_EQ(BSL_get_RX_Buffer().size, 2);  // the CRC case's two bytes; nothing longer was taken
    // Corrupted on the line: the CRC catches it.
    host_->Loader().InjectReplyFault(qbx::virt::BslReplyFault::Corrupt);
    testing::internal::CaptureStderr();
    EXPECT_EQ(BSL_massErase(), 0x52);
    testing::internal::GetCapturedStderr();
    // Dropped: no byte within the second.
    host_->Loader().InjectReplyFault(qbx::virt::BslReplyFault::Drop);
    EXPECT_EQ(BSL_massErase(), 0xEE);
}

TEST_F(SerialLoader, ByteTraceOfAFrameAndItsReply) {
    std::string path = "/tmp/qbx_bsl_serialtrace_" + std::to_string(getpid());
    setenv("QBX_BSL_TRACE", path.c_str(), 1);
    Start(3);
    ASSERT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
    EXPECT_EQ(BSL_SetVerbose(1), 0);
    EXPECT_EQ(BSL_massErase(), 0);
    EXPECT_EQ(BSL_SetVerbose(0), 0);
    uint16_t crc = BitwiseCrc({0x15});
    uint16_t replyCrc = BitwiseCrc({0x3B, 0x00});
    const std::string rule = "\n-------------------------------------------------\n";
    char sent[64];
    std::snprintf(sent, sizeof sent, "[80] [01] [00] [15] [%2.2x] [%2.2x] {00} ", crc & 0xFF, crc >> 8);
    char got[64];
    std::snprintf(got, sizeof got, "{80} {02} {00} {3b} {00} {%2.2x} {%2.2x} ", replyCrc & 0xFF, replyCrc >> 8);
    EXPECT_EQ(Slurp(path), "Verbose mode on.\n" + rule + sent + rule + rule + got + rule);
    unsetenv("QBX_BSL_TRACE");
    std::remove(path.c_str());
}

namespace {

// A far end that is no loader: every byte the host sends is answered with
// answer (a line held low reads as 0x00), or it streams bytes unasked.
class WrongPeer {
public:
    WrongPeer(uint8_t answer, bool stream) : answer_(answer), stream_(stream) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            path_ = ptsname(master_);
            // Raw, as a loader's line is: no echo, no line editing.
            int slave = open(path_.c_str(), O_RDWR | O_NOCTTY);
            termios raw{};
            tcgetattr(slave, &raw);
            cfmakeraw(&raw);
            tcsetattr(slave, TCSANOW, &raw);
            close(slave);
            thread_ = std::thread([this] { Run(); });
        }
    }
    ~WrongPeer() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    const std::string &Path() const { return path_; }
    void Stop() { stop_ = true; }

private:
    void Run() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, stream_ ? 1 : 20) > 0 && (p.revents & POLLIN)) {
                uint8_t in[64];
                ssize_t n = read(master_, in, sizeof in);
                for (ssize_t i = 0; !stream_ && i < n; ++i) {
                    (void)!write(master_, &answer_, 1);
                }
            }
            if (stream_) {
                uint8_t out[16];
                std::memset(out, answer_, sizeof out);
                (void)!write(master_, out, sizeof out);
            }
        }
    }
    uint8_t answer_;
    bool stream_;
    int master_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// Family 2 counts only its acknowledgement as one: a line that reads 0x00
// makes every command fail, and a read-back writes nothing.
TEST(SerialWrongPeer, FamilyTwoLineHeldLowAcknowledgesNothing) {
    WrongPeer peer(0x00, false);
    ASSERT_FALSE(peer.Path().empty());
    ASSERT_EQ(BSL_setFamily(2), 0);
    ASSERT_EQ(BSL_setCom(1), 0);
    ASSERT_EQ(BSL_initialize_BSL(peer.Path().c_str()), 0);
    EXPECT_NE(BSL_RX_Password(BSL_getDefaultPass()), 0);
    EXPECT_NE(BSL_massErase(), 0);
    EXPECT_NE(BSL_eraseSegment(0x4400), 0);
    char image[] = "@4400\n01 02 \nq\n";
    EXPECT_EQ(BSL_RX_TXT(image, 0), 0x4400);
    std::string path = "/tmp/qbx_bsl_lowline_" + std::to_string(getpid());
    std::remove(path.c_str());
    EXPECT_EQ(BSL_TX_TXT_File(path.c_str(), 0x4400, 4), BSL_STATUS_READBACK_FAILED);
    EXPECT_EQ(Slurp(path), "");
    std::remove(path.c_str());
    BSL_close_BSL();
}

// A peer that never stops sending does not hold a framed-family call
// forever: the drain after a broken reply is bounded.
TEST(SerialWrongPeer, StreamingPeerEndsTheCall) {
    WrongPeer peer(0x00, true);
    ASSERT_FALSE(peer.Path().empty());
    ASSERT_EQ(BSL_setFamily(3), 0);
    ASSERT_EQ(BSL_setCom(1), 0);
    ASSERT_EQ(BSL_initialize_BSL(peer.Path().c_str()), 0);
    std::promise<int> done;
    std::future<int> result = done.get_future();
    std::thread call([&] { done.set_value(BSL_massErase()); });
    bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    peer.Stop();  // lets a call that hangs end, so that the suite goes on
    call.join();
    EXPECT_TRUE(ended) << "the call still ran 10 s later";
    EXPECT_EQ(result.get(), 0x51);  // the stream's byte is no 0x80
    BSL_close_BSL();
}
