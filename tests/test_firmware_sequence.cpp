// The update sequence on a stand-in loader: the steps with their positions
// and messages, the mass-erase path, verification, retries, interruptions;
// and the image text rules it depends on.
#include <gtest/gtest.h>

#ifndef _WIN32
#  include <sys/stat.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "firmware/BuiltInImages.h"
#include "firmware/ImageText.h"
#include "firmware/TextImage.h"
#include "firmware/UpdateSequence.h"
#include "firmware/UpdateState.h"
#include "support/FakeLoader.h"
#include "support/TestSystem.h"

using namespace qbx;
using namespace qbx::firmware;
using test::FakeLoader;

namespace {

using Report = std::pair<int, std::string>;

class Recorder : public UpdateReporter {
public:
    void ReportProgress(int position, const std::string &message) override {
        reports.emplace_back(position, message);
    }
    bool Wait(int milliseconds, bool loaderReturn) override {
        waits.emplace_back(milliseconds, loaderReturn);
        return backAfter >= 0 && static_cast<int>(waits.size()) >= backAfter;
    }
    int backAfter = -1;  // the loader is seen back in this wait (1, 2, 3)
    bool WaitForLoader(int) override { return true; }
    std::vector<Report> reports;
    std::vector<std::pair<int, bool>> waits;
};

MemoryImage Image(const std::string &text) { return ReadImageText(text).image; }

MemoryImage Firmware() {
    size_t size = 0;
    return Image(JoinFirmwareImage(size).get());
}

bool FlashHolds(const FakeLoader &loader, const MemoryImage &image) {
    for (const ImageSpan &block : image.Blocks(10240)) {
        if (std::memcmp(&loader.flash[block.address], block.bytes.data(), block.bytes.size()) != 0) {
            return false;
        }
    }
    return true;
}

class Sequence : public ::testing::Test {
protected:
    void SetUp() override { SetBslWaitMs(0); }
    void TearDown() override { ResetBslWaitMs(); }
    int Run(const MemoryImage &image) {
        UpdateRun run{recorder, loader};
        return RunFirmwareUpdate(run, image);
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const Report &r : recorder.reports) {
            if (!r.second.empty()) {
                out.push_back(r.second);
            }
        }
        return out;
    }
    FakeLoader loader;
    Recorder recorder;
};

TEST_F(Sequence, UpdateReportsEveryStepInOrderAndWritesTheResetVectorLast) {
    MemoryImage image = Firmware();
    // The flash as the CRC checks see it: the image's checks find the reset
    // vector still erased, the reset vector's check finds it written.
    std::vector<std::pair<uint8_t, uint8_t>> vectorAtCrc;
    loader.onCall = [&](const std::string &call) {
        if (call.rfind("crc", 0) == 0) {
            vectorAtCrc.emplace_back(loader.flash[0xFFFE], loader.flash[0xFFFF]);
        }
    };
    SetBslWaitMs(7);
    ASSERT_EQ(Run(image), 1);

    ASSERT_GE(recorder.reports.size(), 13u);
    std::string total = recorder.reports[12].second;
    EXPECT_EQ(total.rfind("Total programming time is ", 0), 0u) << total;
    std::vector<Report> expected = {
        {-1, ""},
        {5, ""},
        {10, "Password Sent Successfully\r\n"},
        {20, "Sending RAM BSL v00.07.88.38"},
        {30, "Sending RAM BSL v00.07.88.38"},
        {35, ""},
        {40, ""},
        {45, ""},
        {55, "Erasing memory segments \r\n"},
        {60, "Sending Quobrix code\r\n"},
        {65, "Firmware Sent\r\n"},
        {75, "Memory successfully verified\r\n"},
        {75, total},
        {80, "Sending reset vectors\r\n"},
        {85, "Reset vector sent\r\n"},
        {90, "Interrupt reset successfully verified\r\n"},
        {90, "Resetting Device...\r\nStarting application\r\n"},
        {100, "Done!"},
    };
    EXPECT_EQ(recorder.reports, expected);
    // The three waits for the RAM loader's return.
    EXPECT_EQ(recorder.waits, (std::vector<std::pair<int, bool>>{{7, true}, {7, true}, {7, true}}));

    EXPECT_TRUE(FlashHolds(loader, image));
    ASSERT_GE(vectorAtCrc.size(), 2u);
    for (size_t i = 0; i + 1 < vectorAtCrc.size(); ++i) {
        EXPECT_EQ(vectorAtCrc[i], (std::pair<uint8_t, uint8_t>{0xFF, 0xFF})) << "check " << i;
    }
    EXPECT_EQ(vectorAtCrc.back(), (std::pair<uint8_t, uint8_t>{0x10, 0x44}));
    // Family 3 over USB, the RAM loader started at 0x2504, the vector
    // segment erased before anything else, the restart sent twice.
    EXPECT_EQ(loader.calls[0], "family 3");
    EXPECT_EQ(loader.calls[1], "com 2");
    EXPECT_EQ(loader.calls[2], "init PID=0x200,VID=0x2047,DEVICEINDEX=0");
    EXPECT_EQ(loader.Count("loadpc 2504"), 1);
    EXPECT_EQ(loader.Count("password"), 2);
    EXPECT_EQ(loader.Count("write"), 5);
}

// Each of the three waits for the RAM loader lasts at least its 2000 ms
// (the loader seen back may not take commands yet); only a wait set shorter
// ends once the loader is back, and a longer one after its 2000 ms.
TEST_F(Sequence, RamLoaderWaitsKeepTheirTimeUnlessSetShorter) {
    using Waits = std::vector<std::pair<int, bool>>;
    struct Case {
        int ms;
        Waits each;
    } cases[] = {
        {0, {{0, true}}},
        {700, {{700, true}}},
        {2000, {{2000, false}}},
        {5000, {{2000, false}, {3000, true}}},
    };
    for (const Case &c : cases) {
        SetBslWaitMs(c.ms);
        Recorder r;
        r.backAfter = 1;  // the loader is back from the first wait on
        FakeLoader l;
        UpdateRun run{r, l};
        ASSERT_EQ(RunFirmwareUpdate(run, Firmware()), 1);
        Waits all;
        for (int i = 0; i < 3; ++i) {
            all.insert(all.end(), c.each.begin(), c.each.end());
        }
        EXPECT_EQ(r.waits, all) << c.ms;
        std::vector<int> positions;
        for (const Report &report : r.reports) {
            positions.push_back(report.first);
        }
        for (int position : {35, 40, 45}) {
            EXPECT_EQ(std::count(positions.begin(), positions.end(), position), 1) << position;
        }
    }
}

TEST_F(Sequence, RefusedFirstPasswordTakesTheMassErasePathAndSkipsTheSegmentErase) {
    // Flash holding another image: its vectors are not the erased password.
    MemoryImage old = Firmware();
    loader.Flash(old);
    loader.flash[0xFFE0] = 0x00;
    SetBslWaitMs(11);
    ASSERT_EQ(Run(Firmware()), 1);
    std::vector<std::string> messages = Messages();
    EXPECT_EQ(messages[0], "Mass erase occured!\r\n");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Erasing memory segments \r\n"), 0);
    EXPECT_EQ(recorder.waits.front(), (std::pair<int, bool>{11, false}));
    // Only the vector segment is erased, by the RAM loader step.
    EXPECT_EQ(loader.Count("erase"), 1);
    EXPECT_EQ(loader.Count("erase FFFF"), 1);
    EXPECT_EQ(loader.Count("password"), 3);
    EXPECT_TRUE(FlashHolds(loader, Firmware()));
}

TEST_F(Sequence, VerificationMismatchEndsTheRunUnsuccessfully) {
    loader.corruptAt = 0x5000;
    EXPECT_EQ(Run(Firmware()), 0);
    EXPECT_EQ(recorder.reports.back(), (Report{75, "Memory verification error\r\n"}));
    // Nothing after the failed check: no reset vector, no restart.
    EXPECT_EQ(loader.Count("write"), 2);
    EXPECT_EQ(loader.flash[0xFFFE], 0xFF);
}

TEST_F(Sequence, LoaderStartIsTriedTwice) {
    loader.refuseConnects = 1;
    EXPECT_EQ(Run(Firmware()), 1);
    std::vector<std::string> messages = Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "USB device was unplugged!\r\n");
    EXPECT_EQ(messages[1], "Unsuccessful in starting the BSL. Restarting. \r\n");
    EXPECT_EQ(recorder.reports[1], (Report{0, "USB device was unplugged!\r\n"}));
    EXPECT_EQ(recorder.reports[2], (Report{50, "Unsuccessful in starting the BSL. Restarting. \r\n"}));

    FakeLoader absent;
    absent.present = false;
    Recorder again;
    UpdateRun run{again, absent};
    EXPECT_EQ(RunFirmwareUpdate(run, Firmware()), 0);
    EXPECT_EQ(absent.Count("init"), 2);
    EXPECT_EQ(again.reports.back(), (Report{0, "USB device was unplugged!\r\n"}));
}

TEST_F(Sequence, FailuresAfterTheRamLoaderEndTheStep) {
    struct Case {
        std::function<void(FakeLoader &)> fault;
        Report last;
    } cases[] = {
        {[](FakeLoader &l) { l.refuseErases = true; }, {50, "Failed to erase reset vector\r\n"}},
        // The RAM loader does not come back.
        {[](FakeLoader &l) {
             l.onCall = [&l](const std::string &call) {
                 if (call.rfind("loadpc", 0) == 0)
                     l.present = false;
             };
         },
         {0, "USB device was unplugged!\r\n"}},
    };
    for (const Case &c : cases) {
        FakeLoader l;
        c.fault(l);
        Recorder r;
        UpdateRun run{r, l};
        EXPECT_EQ(RunFirmwareUpdate(run, Firmware()), 0);
        EXPECT_EQ(r.reports.back(), c.last);
        EXPECT_EQ(l.Count("erase 4400"), 0);
    }
}

// An update cut short at any loader operation (the device gone from then
// on) leaves a flash that starts the loader, or the whole verified image;
// a second run then updates it.
TEST_F(Sequence, InterruptedAtAnyStepASecondRunRecovers) {
    MemoryImage image = Firmware();
    FakeLoader probe;
    {
        Recorder r;
        UpdateRun run{r, probe};
        ASSERT_EQ(RunFirmwareUpdate(run, image), 1);
    }
    size_t steps = probe.calls.size();
    for (size_t cut = 0; cut < steps; ++cut) {
        FakeLoader l;
        l.Flash(image);
        l.flash[0x4404] = 0x05;                      // the old firmware's version record
        std::memset(&l.flash[0xFE00], 0xFF, 0x200);  // and its vectors erased
        size_t seen = 0;
        l.onCall = [&](const std::string &) {
            if (++seen == cut + 1) {
                l.present = false;
            }
        };
        Recorder r;
        UpdateRun first{r, l};
        int result = RunFirmwareUpdate(first, image);
        bool bootsLoader = l.flash[0xFFFE] == 0xFF && l.flash[0xFFFF] == 0xFF;
        EXPECT_TRUE(bootsLoader || FlashHolds(l, image)) << "cut at " << cut << " (" << probe.calls[cut] << ")";
        EXPECT_TRUE(result == 0 || FlashHolds(l, image)) << "cut at " << cut;

        l.onCall = nullptr;
        l.present = true;
        l.open = false;
        Recorder r2;
        UpdateRun second{r2, l};
        EXPECT_EQ(RunFirmwareUpdate(second, image), 1) << "cut at " << cut;
        EXPECT_TRUE(FlashHolds(l, image)) << "cut at " << cut;
    }
}

// The bytes at 0xFFFE and 0xFFFF of the image, FF where it has none.
std::vector<uint8_t> ResetVector(const std::string &text) {
    MemoryImage vector = ResetVectorOf(Image(text));
    EXPECT_EQ(vector.segments.size(), 1u);
    EXPECT_EQ(vector.segments.front().address, 0xFFFEu);
    return vector.segments.front().bytes;
}

TEST(ImageText, ResetVectorComesFromTheImage) {
    struct Case {
        const char *image;
        std::vector<uint8_t> vector;
    } cases[] = {
        {"@4400\n01 02 \n@fffe\n9A 4E \nq\n", {0x9A, 0x4E}},
        // Inside a longer line, CR LF line ends, a last pair without its space.
        {"@FFF0\r\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 9a 4e\r\nq\r\n", {0x9A, 0x4E}},
        // Pairs as the readers take them: a blank before one skipped.
        {"@fffe\n 9A -1 \nq\n", {0x9A, 0xFF}},
        {"@4400\n01 02 \nq\n", {0xFF, 0xFF}},
        {"@fffe\n9A \nq\n", {0x9A, 0xFF}},
        // The vector is what the image writes there: a pair the writer does
        // not take (followed by a bare LF) is no part of it, and a later run
        // that writes the address again wins, as it does in the flash.
        {"@fffe\n9A 4E \n@fffd\n11 22\nq\n", {0x9A, 0x4E}},
        {"@fffe\n9A 4E \n@fffd\n11 22 \nq\n", {0x22, 0x4E}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ResetVector(c.image), c.vector) << c.image;
    }
    // The rest of the image as it is, its reset vector erased.
    MemoryImage without = WithoutResetVector(Image("@4400\n01 02 \n@fffe\n9A 4E \nq\n"));
    ASSERT_EQ(without.segments.size(), 2u);
    EXPECT_EQ(without.segments[0].bytes, (std::vector<uint8_t>{0x01, 0x02}));
    EXPECT_EQ(without.segments[1].address, 0xFFFEu);
    EXPECT_EQ(without.segments[1].bytes, (std::vector<uint8_t>{0xFF, 0xFF}));
}

std::string Check(const std::string &text) { return CheckFirmwareImage(ReadImageText(text)); }

TEST(ImageText, FirmwareImagesAreCheckedBeforeUse) {
    size_t size = 0;
    EXPECT_EQ(Check(JoinFirmwareImage(size).get()), "");
    struct Case {
        std::string image;
        const char *why;
    } cases[] = {
        {"@4400\n01 02 \nq\n", "no reset vector"},
        {"@2000\n01 02 \n@fffe\n10 44 \nq\n", "outside the flash"},
        {"@4400\n01 zz \n@fffe\n10 44 \nq\n", "not hexadecimal"},
        // Runs that overlap with other bytes: the flash could not hold both.
        {"@4400\n01 02 03 \n@4402\n04 \n@fffe\n10 44 \nq\n", "writes address 0x4402 twice with different bytes"},
        {"@fffe\n10 44 \n@fffe\n10 45 \nq\n", "writes address 0xFFFF twice"},
        {"@4400\n01 02 \n@fffe\n10 44 \n", "no terminator"},
        {"01 02 \n@fffe\n10 44 \nq\n", "address line"},
        {"", "address line"},
        {"@\n01 02 \nq\n", "first address line holds no address"},
        {"@4400\n01 02 \n@\n10 44 \nq\n", "line 3 is an address line without an address"},
        // What the writer would not write is refused before anything is
        // touched: a blank line before the address line, an address no
        // reader can hold, a NUL that ends the text.
        {"\n@4400\n01 02 \n@fffe\n10 44 \nq\n", "address line"},
        {"@4400\n01 02 \n@100000000\n@fffe\n10 44 \nq\n", "line 3 reaches an address outside"},
        // A last byte of a line the reader would drop (CR LF is read as LF).
        {"@4400\n01 02 03\n@fffe\n10 44 \nq\n", "line 2 ends with a byte that no space follows"},
        {std::string("@4400\n01 02 \n\0@fffe\n10 44 \nq\n", 29), "no terminator"},
    };
    for (const Case &c : cases) {
        std::string why = Check(c.image);
        EXPECT_NE(why.find(c.why), std::string::npos) << c.image << " gave: " << why;
    }
    // Runs that overlap with the same bytes are harmless.
    EXPECT_EQ(Check("@4400\n01 02 03 \n@4402\n03 \n@fffe\n10 44 \nq\n"), "");
    MemoryImage image;
    EXPECT_NE(LoadFirmwareFile("/nonexistent/Quobrix_2_6_3_0.txt", image).find("cannot be opened"),
              std::string::npos);
}

#ifndef _WIN32
// A firmware file may be a link (packaging may link the folder's files): it
// is followed for reading and the file check still runs; a FIFO is refused
// without blocking.
TEST(ImageText, FirmwareFileThroughALink) {
    std::string folder = test::TempFolder() + "/qbx_fwlink_" + std::to_string(test::ProcessId());
    std::filesystem::create_directories(folder);
    size_t size = 0;
    std::ofstream(folder + "/real.txt") << JoinFirmwareImage(size).get();
    std::ofstream(folder + "/bad.txt") << "@4400\n01 \nq\n";
    std::filesystem::remove(folder + "/Quobrix_2_6_3_0.txt");
    std::filesystem::remove(folder + "/Quobrix_1_0_0_0.txt");
    std::filesystem::create_symlink(folder + "/real.txt", folder + "/Quobrix_2_6_3_0.txt");
    std::filesystem::create_symlink(folder + "/bad.txt", folder + "/Quobrix_1_0_0_0.txt");
    MemoryImage image;
    EXPECT_EQ(LoadFirmwareFile(folder + "/Quobrix_2_6_3_0.txt", image), "");
    EXPECT_EQ(image.ByteCount(), 34178u);
    EXPECT_NE(LoadFirmwareFile(folder + "/Quobrix_1_0_0_0.txt", image).find("no reset vector"), std::string::npos);
    ASSERT_EQ(mkfifo((folder + "/fifo.txt").c_str(), 0600), 0);
    EXPECT_NE(LoadFirmwareFile(folder + "/fifo.txt", image).find("cannot be read"), std::string::npos);
    std::filesystem::remove_all(folder);
}
#endif

// The loader wait is capped at 60 s, wherever it comes from.
TEST(UpdateState, LoaderWaitIsCapped) {
    struct Case {
        const char *value;
        int ms;
    } cases[] = {{"2147483647", 60000}, {"60001", 60000}, {"60000", 60000}, {"0", 0}, {"-5", 2000}, {"x", 2000}};
    for (const Case &c : cases) {
        test::SetEnv("QBX_BSL_WAIT_MS", c.value);
        ResetBslWaitMs();
        EXPECT_EQ(BslWaitMs(), c.ms) << c.value;
    }
    test::UnsetEnv("QBX_BSL_WAIT_MS");
    SetBslWaitMs(1000000);
    EXPECT_EQ(BslWaitMs(), 60000);
    ResetBslWaitMs();
}

TEST(ImageText, VerificationBlocksHoldUpTo5000Bytes) {
    // 312 lines of 16 bytes and one of 8: 5000 bytes, one block.
    std::string image = "@4400\n";
    for (int i = 0; i < 312; ++i) {
        image += "11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 \n";
    }
    image += "01 02 03 04 05 06 07 08 \n@fffe\n10 44 \nq\n";
    FakeLoader loader;
    loader.open = loader.unlocked = true;
    loader.Flash(image);
    EXPECT_EQ(VerifyImage(loader, Image(image)), 0);
    EXPECT_EQ(loader.calls, (std::vector<std::string>{"crc 4400 5000", "crc FFFE 2"}));

    loader.flash[0x4400 + 4999] ^= 1;
    EXPECT_EQ(VerifyImage(loader, Image(image)), 1);
    loader.open = false;
    EXPECT_EQ(VerifyImage(loader, Image(image)), -1);
    // The CRC the loader computes: CRC-16, 0x1021, initial 0xFFFF.
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc16(check, sizeof check), 0x29B1);
}

TEST(ImageText, SegmentsAreErasedPerRunAndEvery512Bytes) {
    std::string image = "@4400\n";
    for (int i = 0; i < 65; ++i) {  // 1040 bytes
        image += "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF \n";
    }
    image += "@fffe\n10 44 \nq\n";
    FakeLoader loader;
    loader.open = loader.unlocked = true;
    EXPECT_EQ(EraseImageSegments(loader, Image(image)), 0);
    EXPECT_EQ(loader.calls,
              (std::vector<std::string>{"erase 4400", "erase 4600", "erase 4800", "erase 4810", "erase FFFE"}));
    loader.refuseErases = true;
    loader.calls.clear();
    EXPECT_EQ(EraseImageSegments(loader, Image(image)), 1);
    EXPECT_EQ(loader.calls.size(), 1u);
}

}  // namespace
