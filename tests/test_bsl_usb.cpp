// The loader engine over USB against the virtual adapter in its bootstrap
// loader: reports, device choice, the built-in images end to end, restart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/BuiltInImages.h"
#include "firmware/Crc16.h"
#include "firmware/TextImage.h"
#include "support/TestSystem.h"
#include "support/VirtualFixture.h"
#include "virtual/BslUsbFirmware.h"

using namespace std::chrono_literals;
using qbx::virt::BslLoader;
using qbx::virt::BslUsbFirmware;
using qbx::virt::Firmware;

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<char> Copy(const std::string &text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    return copy;
}

std::string FirmwareText() {
    size_t size = 0;
    auto image = qbx::firmware::JoinFirmwareImage(size);
    return image.get();
}

class UsbLoader : public qbx::test::VirtualFixture {
protected:
    explicit UsbLoader(std::string adapters = "QBL0001:bsl:latency_us=0") : VirtualFixture(std::move(adapters)) {}

    void TearDown() override {
        BSL_close_BSL();
        VirtualFixture::TearDown();
    }

    template <class F>
    auto WithLoader(const std::string &serial, F f) {
        return Adapter(serial)->WithDeviceLock([&](qbx::virt::UsbDevice &device) {
            auto *firmware = dynamic_cast<BslUsbFirmware *>(device.Behaviour(Firmware::Loader));
            return f(*firmware);
        });
    }

    // Family 3 over USB, connected to the loader in ROM, password given.
    void ConnectRom(const char *parameters = "") {
        ASSERT_EQ(BSL_setFamily(3), 0);
        ASSERT_EQ(BSL_setCom(2), 0);
        ASSERT_EQ(BSL_initialize_BSL(parameters), 0);
        ASSERT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
    }

    // The RAM loader downloaded and started from the loader in ROM, then
    // connected again with the password given: every command is there.
    void Connect(const std::string &serial = "QBL0001") {
        ConnectRom();
        std::string text = qbx::firmware::RamLoaderImage();
        auto copy = Copy(text);
        ASSERT_EQ(BSL_RX_TXT(copy.data(), 1), 0);
        ASSERT_EQ(BSL_LoadPC(0x2504), 0);
        ASSERT_EQ(BSL_close_BSL(), 0);
        ASSERT_TRUE(Adapter(serial)->WaitPlugged(Firmware::Loader, qbx::virt::Clock::now() + 5s));
        ASSERT_EQ(BSL_initialize_BSL("PID=0x200,VID=0x2047,DEVICEINDEX=0"), 0);
        ASSERT_TRUE(WithLoader(serial, [](BslUsbFirmware &fw) { return fw.Loader().RamLoaderRunning(); }));
        ASSERT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
    }
};

}  // namespace

TEST_F(UsbLoader, WriteBlockIsOneReportWithFiller) {
    Connect();
    WithLoader("QBL0001", [](BslUsbFirmware &fw) { fw.ClearReports(); });
    std::string image = "@4400\n";
    for (int line = 0; line < 3; ++line) {
        for (int i = 0; i < 16; ++i) {
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02X ", line * 16 + i);
            image += pair;
        }
        image += "\n";
    }
    image += "q\n";
    auto copy = Copy(image);
    EXPECT_EQ(BSL_RX_TXT(copy.data(), 0), 0);
    Bytes want{0x3F, 52, 0x10, 0x00, 0x44, 0x00};
    for (int i = 0; i < 48; ++i) {
        want.push_back(static_cast<uint8_t>(i));
    }
    want.resize(64, 0xAC);
    auto reports = WithLoader("QBL0001", [](BslUsbFirmware &fw) { return fw.Reports(); });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], want);
    EXPECT_EQ(WithLoader("QBL0001", [](BslUsbFirmware &fw) { return fw.Loader().Read(0x4400, 48); }),
              Bytes(want.begin() + 6, want.begin() + 54));
}

TEST_F(UsbLoader, BuiltInFirmwareWrittenCheckedAndReadBack) {
    Connect();
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast);
        ASSERT_EQ(BSL_massErase(), 0);
        std::string text = FirmwareText();
        auto copy = Copy(text);
        ASSERT_EQ(BSL_RX_TXT(copy.data(), fast), 0);
        // Every run: the loader's CRC is the host's, and the code reads back.
        auto blocks = Copy(text);
        qbx::firmware::TextCursor cursor(blocks.data());
        int runs = 0;
        while (!cursor.AtEnd()) {
            ImageBlock block = cursor.Next(10240);
            if (block.count == 0) {
                continue;
            }
            ++runs;
            ASSERT_EQ(BSL_CRC_Check(block.address, block.count), 0);
            BslFrame reply = BSL_get_RX_Buffer();
            EXPECT_EQ(reply.bytes[1] | reply.bytes[2] << 8, qbx::firmware::Crc16(block.bytes, block.count))
                << std::hex << block.address;
        }
        EXPECT_EQ(runs, 4 + 8);  // the code in blocks of 10240, the eight vector runs
    }
    std::string path = qbx::test::TempFolder() + "/qbx_bsl_usb_" + std::to_string(qbx::test::ProcessId()) + ".txt";
    std::remove(path.c_str());
    ASSERT_EQ(BSL_TX_TXT_File(path.c_str(), 0x4400, 34146), 0);
    // The read-back file is an image of its own: read it with the file reader.
    ASSERT_EQ(BSL_openZQ_TextForRead(path.c_str()), 0);
    ImageBlock back = BSL_readZQ_TextFile(10240);
    BSL_closeZQ_Text();
    std::remove(path.c_str());
    auto blocks = Copy(FirmwareText());
    qbx::firmware::TextCursor cursor(blocks.data());
    ImageBlock first = cursor.Next(10240);
    ASSERT_EQ(back.address, 0x4400);
    ASSERT_GE(back.count, 10240);
    EXPECT_EQ(0, std::memcmp(back.bytes, first.bytes, 10240));

    // Restart: the image's reset vector is there, so it boots as the adapter
    // with the version of its version record.
    char restart[] = "@0120\r\nA5 02 \r\nq";
    EXPECT_EQ(BSL_RX_TXT(restart, 1), 0);
    EXPECT_TRUE(Adapter("QBL0001")->WaitPlugged(Firmware::Application, qbx::virt::Clock::now() + 5s));
    EXPECT_EQ(BSL_NumOfUSBDevices(0x2047, 0x0301), 1);
    EXPECT_EQ(BSL_NumOfUSBDevices(0x2047, 0x0200), 0);
    auto options = Adapter("QBL0001")->Options();
    EXPECT_EQ(Bytes(options.firmware, options.firmware + 4), (Bytes{2, 6, 3, 0}));
}

TEST_F(UsbLoader, RestartWithErasedResetVectorStaysInTheLoader) {
    Connect();
    // The restart answers nothing: the device is gone before a reply.
    char restart[] = "@0120\r\nA5 02 \r\nq";
    EXPECT_EQ(BSL_RX_TXT(restart, 0), 0x0120);
    EXPECT_TRUE(Adapter("QBL0001")->WaitPlugged(Firmware::Loader, qbx::virt::Clock::now() + 5s));
    EXPECT_EQ(BSL_close_BSL(), 0);
    ASSERT_EQ(BSL_initialize_BSL(""), 0);
    EXPECT_EQ(BSL_massErase(), 0x04);  // locked again
}

TEST_F(UsbLoader, RamLoaderStartLeavesTheBusAndComesBack) {
    // The loader in ROM takes the password, fast writes and load PC; the
    // rest waits for the RAM loader.
    ConnectRom();
    EXPECT_EQ(BSL_eraseSegment(0xFFFF), 0x07);
    EXPECT_EQ(BSL_massErase(), 0x07);
    EXPECT_EQ(BSL_CRC_Check(0x4400, 16), 0x07);
    std::string text = qbx::firmware::RamLoaderImage();
    auto copy = Copy(text);
    EXPECT_EQ(BSL_RX_TXT(copy.data(), 1), 0);
    EXPECT_EQ(BSL_LoadPC(0x2504), 0);
    EXPECT_EQ(BSL_close_BSL(), 0);
    EXPECT_TRUE(Adapter("QBL0001")->WaitPlugged(Firmware::Loader, qbx::virt::Clock::now() + 5s));
    // Reconnected: the RAM loader runs and wants the password again.
    ASSERT_EQ(BSL_initialize_BSL("PID=0x200,VID=0x2047,DEVICEINDEX=0"), 0);
    EXPECT_TRUE(WithLoader("QBL0001", [](BslUsbFirmware &fw) { return fw.Loader().RamLoaderRunning(); }));
    EXPECT_EQ(BSL_eraseSegment(0xFFFF), 0x04);
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
    EXPECT_EQ(BSL_eraseSegment(0xFFFF), 0);
}

TEST_F(UsbLoader, RangesPastTheEndOfMemoryAreRefusedNotWrapped) {
    Connect();
    char low[] = "@4400\n5A A5 \nq\n";
    ASSERT_EQ(BSL_RX_TXT(low, 0), 0);
    ASSERT_EQ(BSL_CRC_Check(0xFFF0, 16), 0);  // the last 16 bytes: within
    struct Case {
        int address;
        int length;
    };
    for (Case c : {Case{0xFFF0, 17}, Case{0x10000, 2}, Case{0x14400, 2}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(BSL_CRC_Check(c.address, c.length), 0x06);
        EXPECT_EQ(BSL_eraseSegment(c.address + c.length - 1 > 0xFFFF ? 0x10000 : c.address), 0x06);
    }
    // 0x14400 is not 0x4400: nothing there was touched.
    char high[] = "@14400\n00 00 \nq\n";
    BSL_RX_TXT(high, 0);
    EXPECT_EQ(WithLoader("QBL0001", [](BslUsbFirmware &fw) { return fw.Loader().Read(0x4400, 2); }),
              (Bytes{0x5A, 0xA5}));
}

TEST_F(UsbLoader, OpenStatuses) {
    ASSERT_EQ(BSL_setFamily(3), 0);
    ASSERT_EQ(BSL_setCom(2), 0);
    EXPECT_EQ(BSL_initialize_BSL("VID=0x1234"), 1);
    EXPECT_EQ(BSL_initialize_BSL("DEVICEINDEX=1"), 1);
    EXPECT_EQ(BSL_initialize_BSL(""), 0);
    EXPECT_EQ(BSL_initialize_BSL(""), 3);  // already open here
    EXPECT_EQ(BSL_close_BSL(), 0);
    EXPECT_EQ(BSL_close_BSL(), 2);
    EXPECT_EQ(BSL_NumOfUSBDevices(0x2047, 0x0200), 1);
    EXPECT_EQ(BSL_NumOfUSBDevices(0x2047, 0x0301), 0);
}

class UsbLoaderReplies : public UsbLoader {};

TEST_F(UsbLoaderReplies, LostCorruptedAndRefusedReplies) {
    Connect();
    WithLoader("QBL0001", [](BslUsbFirmware &fw) {
        fw.Loader().InjectReplyFault(qbx::virt::BslReplyFault::Drop);
        return 0;
    });
    EXPECT_EQ(BSL_massErase(), 4);  // the read's time limit
    WithLoader("QBL0001", [](BslUsbFirmware &fw) {
        fw.Loader().InjectReplyFault(qbx::virt::BslReplyFault::Corrupt);
        return 0;
    });
    EXPECT_EQ(BSL_massErase(), 0x01);  // the message code, one bit off
    WithLoader("QBL0001", [](BslUsbFirmware &fw) {
        fw.Loader().RefuseCommand(0x12, 0x06);
        return 0;
    });
    EXPECT_EQ(BSL_eraseSegment(0x4400), 0x06);
    // A flash byte changed behind the loader's back shows in the CRC.
    char image[] = "@4400\n01 02 03 04 \nq\n";
    ASSERT_EQ(BSL_RX_TXT(image, 0), 0);
    ASSERT_EQ(BSL_CRC_Check(0x4400, 4), 0);
    BslFrame good = BSL_get_RX_Buffer();
    WithLoader("QBL0001", [](BslUsbFirmware &fw) {
        fw.Loader().CorruptFlashByte(0x4402);
        return 0;
    });
    ASSERT_EQ(BSL_CRC_Check(0x4400, 4), 0);
    BslFrame bad = BSL_get_RX_Buffer();
    EXPECT_NE(good.bytes[1] | good.bytes[2] << 8, bad.bytes[1] | bad.bytes[2] << 8);
    // A reply whose length byte passes the report's end: a failed read (5).
    Adapter("QBL0001")->CorruptInputReports(1, 1, 0x80);
    EXPECT_EQ(BSL_toggleInfo(), 5);
}

// A reply that comes after its command gave up waiting is not taken as the
// reply of the next command: every later command reads its own.
TEST_F(UsbLoaderReplies, LateReplyDoesNotShiftLaterCommands) {
    // No frame timing: the injected report is waiting when the next command goes.
    Adapter("QBL0001")->SetLatencyUs(0);
    Connect();
    int size = BSL_TX_BufferSize();
    ASSERT_GT(size, 0);
    // The reply of an earlier command, waiting when the next one is sent: a
    // data reply that would read as buffer size 0.
    Adapter("QBL0001")->InjectReport(Bytes{0x3F, 3, 0x3A, 0x00, 0x00});
    EXPECT_EQ(BSL_TX_BufferSize(), size);
    Adapter("QBL0001")->InjectReport(Bytes{0x3F, 3, 0x3A, 0x00, 0x00});
    EXPECT_EQ(BSL_massErase(), 0);
    EXPECT_EQ(BSL_get_RX_Buffer().bytes[0], 0x3B);  // the erase's own message reply
    EXPECT_EQ(BSL_TX_BufferSize(), size);
}

// Family 2 frames cannot travel to the USB loader (it speaks the framed
// families): every operation fails and nothing reaches the device.
TEST_F(UsbLoader, FamilyTwoOverUsbSendsNothing) {
    ASSERT_EQ(BSL_setFamily(2), 0);
    ASSERT_EQ(BSL_setCom(2), 0);
    ASSERT_EQ(BSL_initialize_BSL(""), 0);
    WithLoader("QBL0001", [](BslUsbFirmware &fw) { fw.ClearReports(); });
    char image[] = "@4400\n01 02 \nq\n";
    std::string path = qbx::test::TempFolder() + "/qbx_fam2usb_" + std::to_string(qbx::test::ProcessId());
    const int unsupported = BSL_STATUS_UNSUPPORTED;
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), unsupported);
    EXPECT_EQ(BSL_massErase(), unsupported);
    EXPECT_EQ(BSL_eraseSegment(0x4400), unsupported);
    EXPECT_EQ(BSL_eraseMainOrInfo(0x4400), unsupported);
    EXPECT_EQ(BSL_eraseCheck(0x4400, 2), unsupported);
    EXPECT_EQ(BSL_setMemOffset(0), unsupported);
    EXPECT_EQ(BSL_RX_TXT(image, 0), 0x4400);
    EXPECT_EQ(BSL_TX_TXT_File(path.c_str(), 0x4400, 2), BSL_STATUS_READBACK_FAILED);
    EXPECT_EQ(BSL_TX_BufferSize(), -1);
    std::remove(path.c_str());
    EXPECT_EQ(WithLoader("QBL0001", [](BslUsbFirmware &fw) { return fw.Reports().size(); }), 0u);
    // Family 3 on the same session is carried again.
    ASSERT_EQ(BSL_setFamily(3), 0);
    ASSERT_EQ(BSL_setCom(2), 0);
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
}

class ManyLoaders : public UsbLoader {
protected:
    static std::string Adapters() {
        std::string list;
        for (int i = 0; i < 17; ++i) {
            list += (i ? "," : "") + std::string("QBL") + std::to_string(1000 + i) + ":bsl:latency_us=0";
        }
        return list;
    }
    ManyLoaders() : UsbLoader(Adapters()) {}
};

TEST_F(ManyLoaders, HexadecimalDeviceIndexCountsMatches) {
    EXPECT_EQ(BSL_NumOfUSBDevices(0x2047, 0x0200), 17);
    ASSERT_EQ(BSL_setFamily(3), 0);
    ASSERT_EQ(BSL_setCom(2), 0);
    EXPECT_EQ(BSL_initialize_BSL("PID=0x200,VID=0x2047,DEVICEINDEX=11"), 1);  // the eighteenth
    ASSERT_EQ(BSL_initialize_BSL("PID=0x200,VID=0x2047,DEVICEINDEX=10"), 0);
    BSL_massErase();
    for (int i = 0; i < 17; ++i) {
        std::string serial = "QBL" + std::to_string(1000 + i);
        size_t reports = WithLoader(serial, [](BslUsbFirmware &fw) { return fw.Reports().size(); });
        EXPECT_EQ(reports, i == 16 ? 1u : 0u) << serial;
    }
}

class ProgrammedAdapter : public UsbLoader {
protected:
    ProgrammedAdapter() : UsbLoader("QBP0001:latency_us=0") {}
};

TEST_F(ProgrammedAdapter, HeldAdapterAndWrongPasswordMassErase) {
    int handle = Open("QBP0001");
    ASSERT_GT(handle, 0);
    ASSERT_EQ(BSL_setFamily(3), 0);
    ASSERT_EQ(BSL_setCom(2), 0);
    EXPECT_EQ(BSL_initialize_BSL("PID=0x301"), 3);  // held by this library's connection
    ASSERT_EQ(qbxInvokeBSL(handle), 0);
    qbxClose(handle);
    ASSERT_TRUE(Adapter("QBP0001")->WaitPlugged(Firmware::Loader, qbx::virt::Clock::now() + 5s));
    ASSERT_EQ(BSL_initialize_BSL(""), 0);
    // Its flash holds its image: the erased-vector password is wrong, the
    // loader mass-erases, and then the erased vectors are the password.
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0x05);
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
    EXPECT_EQ(WithLoader("QBP0001", [](BslUsbFirmware &fw) { return fw.Loader().Peek(0x4400); }), 0xFF);
}
