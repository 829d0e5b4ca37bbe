// The firmware update end to end on the library's loader engine and the
// virtual adapter's bootstrap loader: the open path and the loader-only
// listing update an adapter, a corrupted byte fails verification, and an
// update cut short at any point is finished by a second run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "firmware/BuiltInImages.h"
#include "firmware/DialogView.h"
#include "firmware/FirmwareFiles.h"
#include "firmware/ImageText.h"
#include "firmware/UpdateSequence.h"
#include "firmware/UpdateState.h"
#include "quobrix/quobrix.h"
#include "support/ScriptedView.h"
#include "support/TestSystem.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"
#include "virtual/BslUsbFirmware.h"

using namespace qbx;
using namespace qbx::firmware;
using test::ScriptedView;

namespace {

std::string Firmware() {
    size_t size = 0;
    return JoinFirmwareImage(size).get();
}

// The SDK folder is looked up once per process: point it into a folder of
// this program before anything asks.
const std::string &Sdk() {
    static test::TempHome home;
    static const std::string sdk = [] {
        std::string path = home.Path() + "/sdk";
        std::filesystem::create_directories(path + "/Firmware");
        test::SetEnv("QBX_SDK_PATH", path);
        ForgetSdkPath();  // the load looked it up already
        return path;
    }();
    return sdk;
}

int QBX_CALL Answer(void *, const char *, const char *, int buttons) {
    return buttons == QBX_PROMPT_YESNO ? QBX_ANSWER_YES : QBX_ANSWER_OK;
}

int OpenedVersion(int handle) {
    char v[5] = {};
    if (qbxFirmwareVersion_Read(handle, v, 5) < 0) {
        return -1;
    }
    return static_cast<unsigned char>(v[0]) << 24 | static_cast<unsigned char>(v[1]) << 16 |
           static_cast<unsigned char>(v[2]) << 8 | static_cast<unsigned char>(v[3]);
}

size_t Count(const std::vector<std::string> &messages, const std::string &message) {
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

class LoaderUpdate : public test::VirtualFixture {
protected:
    explicit LoaderUpdate(std::string adapters = "QBT0001:fw=2.6.2.28:latency_us=0")
        : VirtualFixture(std::move(adapters)) {}
    void SetUp() override {
        Sdk();
        VirtualFixture::SetUp();
        SetBslWaitMs(0);
        qbxPrompt_SetHandler(&Answer, nullptr);
        qbxSuppressFirmwareCheck(0);
        // The virtual adapter is back within a few hundred milliseconds.
        SetArrivalLimitsForTesting({2000, 2000, 2000});
    }
    virt::BslUsbFirmware &Loader() const { return *dynamic_cast<virt::BslUsbFirmware *>(Adapter()->Loader()); }
    // The flash starts the loader, holds the old image untouched, or holds
    // the whole new image.
    bool SafeToPowerUp(const virt::BslBytes &before) const {
        virt::BslLoader &loader = Loader().Loader();
        if (loader.ResetVectorErased() || loader.Read(0x4400, 0x10000 - 0x4400) == before) {
            return true;
        }
        for (const ImageSegment &block : CutIntoBlocks(Firmware(), 10240)) {
            if (loader.Read(static_cast<int>(block.address), static_cast<int>(block.bytes.size())) != block.bytes) {
                return false;
            }
        }
        return true;
    }
    // The output reports of a whole update run from the loader's Update
    // button on; the run must end "Done!".
    void CountReportsOfAWholeRun(size_t &reports) {
        ScriptedView view;
        bool counting = false;
        view.script = [&](ScriptedView &v, int dialog) {
            if (!counting && dialog == dlg::kLoader && v.Shown(dialog, dlg::kUpdateButton)) {
                counting = true;
                Adapter()->WithLock([&](virt::VirtualAdapter &) { Loader().ClearReports(); });
            }
            return v.AgreeToEverything(dialog);
        };
        ASSERT_EQ(DoFirmwareUpdate(0x02060300, "", "QBT0001"), 1);
        ASSERT_FALSE(view.messages.empty());
        ASSERT_EQ(view.messages.back(), "Done!");
        reports = Adapter()->WithLock([&](virt::VirtualAdapter &) { return Loader().Reports().size(); });
    }
    // An update run that the adapter leaves at its output report cut, counted
    // from the loader's Update button on. The run's result; finished: it
    // ended "Done!".
    int UpdateUnpluggedAtReport(int cut, bool *finished = nullptr) {
        ScriptedView view;
        bool armed = false;
        view.script = [&](ScriptedView &v, int dialog) {
            if (!armed && dialog == dlg::kLoader && v.Shown(dialog, dlg::kUpdateButton)) {
                armed = true;
                Adapter()->UnplugAtOutputReport(cut);
            }
            return v.AgreeToEverything(dialog);
        };
        int result = DoFirmwareUpdate(0x02060300, "", "QBT0001");
        if (finished) {
            *finished = !view.messages.empty() && view.messages.back() == "Done!";
        }
        return result;
    }
};

TEST_F(LoaderUpdate, OpenUpdatesAProgrammedAdapterThroughTheMassErasePath) {
    ScriptedView view;
    int handle = qbxOpen("QBT0001");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(OpenedVersion(handle), 0x02060300);

    // The flash held the old image's vectors: the first password is refused.
    std::vector<std::string> expected = {"Mass erase occured!\r\n",
                                         "Password Sent Successfully\r\n",
                                         "Sending RAM BSL v00.07.88.38",
                                         "Sending RAM BSL v00.07.88.38",
                                         "Sending Quobrix code\r\n",
                                         "Firmware Sent\r\n",
                                         "Memory successfully verified\r\n",
                                         "Total programming time is",
                                         "Sending reset vectors\r\n",
                                         "Reset vector sent\r\n",
                                         "Interrupt reset successfully verified\r\n",
                                         "Resetting Device...\r\nStarting application\r\n",
                                         "Done!"};
    ASSERT_EQ(view.messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(view.messages[i].rfind(expected[i], 0), 0u) << i << ": " << view.messages[i];
    }
    for (size_t i = 1; i < view.positions.size(); ++i) {
        EXPECT_GE(view.positions[i], view.positions[i - 1]);
    }
    EXPECT_EQ(view.positions.back(), 100);
    // One CRC command a block of at most 5000 bytes, and one for the reset vector.
    EXPECT_EQ(Loader().Loader().ReceivedCount(0x16), CutIntoBlocks(Firmware(), kVerifyBlockLimit).size() + 1);
}

TEST_F(LoaderUpdate, MultiDeviceDialogWritesTheRecommendedFileOfTheSdkFolder) {
    const std::string &sdk = Sdk();
    // 2.6.3.1: the built-in image with another version record.
    std::string image = Firmware();
    image.replace(image.find("51 42 58 56 02 06 03 00"), 23, "51 42 58 56 02 06 03 01");
    std::ofstream(sdk + "/Firmware/Quobrix_2_6_3_0.txt") << Firmware();
    std::ofstream(sdk + "/Firmware/Quobrix_2_6_3_1.txt") << image;
    ScriptedView view;
    EXPECT_EQ(DoFirmwareUpdateDlg(0, 0, "", 0x02060300), ERR_OPERATION_FAILED);
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back(), "Done!");
    qbxSuppressFirmwareCheck(1);
    int handle = qbxOpen("QBT0001");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(OpenedVersion(handle), 0x02060301);
}

class LoaderOnly : public LoaderUpdate {
protected:
    LoaderOnly() : LoaderUpdate("QBL0001:bsl:latency_us=0") {}
};

TEST_F(LoaderOnly, ListingOffersTheUpdateAndTheAdapterComesBack) {
    ScriptedView view;
    EXPECT_EQ(qbxFindControllersBSL(0), 1);
    // An erased flash takes the first password: the segments are erased.
    EXPECT_EQ(Count(view.messages, "Erasing memory segments \r\n"), 1u);
    EXPECT_EQ(Count(view.messages, "Mass erase occured!\r\n"), 0u);
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back(), "Done!");
    char serial[41] = {};
    ASSERT_EQ(qbxGetSerialNumber(0, serial), 0);
    int handle = qbxOpen(serial);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(OpenedVersion(handle), 0x02060300);
}

// An adapter in its loader updated from the multi-device dialog: its row
// shows "Unknown" for a serial number, which is no serial to wait for; the
// adapter that comes back is found at once.
TEST_F(LoaderOnly, MultiDeviceDialogUpdatesALoaderWithoutWaitingForASerial) {
    std::ofstream(Sdk() + "/Firmware/Quobrix_2_6_3_0.txt") << Firmware();
    ScriptedView view;
    std::string trace =
        test::TraceOf([&] { EXPECT_EQ(DoFirmwareUpdateDlg(0, 0, "", 0x02060300), ERR_OPERATION_FAILED); });
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back(), "Done!");
    EXPECT_EQ(view.texts[dlg::kLoader][dlg::kText1], "Quobrix firmware update is complete.");
    EXPECT_EQ(trace.find("did not come back"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("qbxOpen(szSerialNumber='Unknown')"), std::string::npos) << trace;
}

// Another adapter waits in its loader, listed first: the update writes the
// loader this adapter became (the one that arrived after it left), and the
// other one is never spoken to.
class LoaderBesideOld : public LoaderUpdate {
protected:
    LoaderBesideOld() : LoaderUpdate("QBL0009:bsl:latency_us=0,QBT0001:fw=2.6.2.28:latency_us=0") {}
};

TEST_F(LoaderBesideOld, TheAdaptersOwnLoaderIsUpdated) {
    auto other = [&] {
        return virt::VirtualBus::Instance().Find("QBL0009")->WithDeviceLock([](virt::UsbDevice &device) {
            return dynamic_cast<virt::BslUsbFirmware *>(device.Behaviour(virt::Firmware::Loader))->Reports().size();
        });
    };
    ScriptedView view;
    EXPECT_EQ(DoFirmwareUpdate(0x02060300, "", "QBT0001"), 1);
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back(), "Done!");
    EXPECT_EQ(view.texts[dlg::kLoader][dlg::kText1], "Quobrix firmware update is complete.");
    EXPECT_EQ(other(), 0u);
    qbxSuppressFirmwareCheck(1);
    int handle = qbxOpen("QBT0001");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(OpenedVersion(handle), 0x02060300);
    qbxClose(handle);

    // Two loaders and no adapter to tell them by: refused, nothing written.
    ASSERT_EQ(qbxInvokeBSL(handle = qbxOpen("QBT0001")), 0);
    qbxClose(handle);
    ASSERT_TRUE(Adapter()->WaitPlugged(virt::Firmware::Loader, virt::Clock::now() + std::chrono::seconds(2)));
    Adapter()->WithLock([&](virt::VirtualAdapter &) { Loader().ClearReports(); });
    ScriptedView again;
    EXPECT_EQ(DoFirmwareUpdate(0x02060300, "", ""), 1);
    EXPECT_EQ(again.texts[dlg::kLoader][dlg::kText1], "Quobrix firmware update FAILED.");
    EXPECT_EQ(std::count(again.messages.begin(), again.messages.end(),
                         "The adapter's loader cannot be told apart from another one: nothing was changed.\r\n"),
              2);
    EXPECT_EQ(other(), 0u);
    EXPECT_EQ(Adapter()->WithLock([&](virt::VirtualAdapter &) { return Loader().Reports().size(); }), 0u);
}

// The serial number is matched regardless of case, as the open matches it:
// the restarted adapter is recognised at once instead of after the limit.
TEST_F(LoaderUpdate, TheRestartedAdapterIsRecognisedWhateverTheCaseOfItsSerial) {
    ScriptedView view;
    std::string trace = test::TraceOf([&] { EXPECT_EQ(DoFirmwareUpdate(0x02060300, "", "qbt0001"), 1); });
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back(), "Done!");
    EXPECT_NE(trace.find("Firmware update succeeded"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("did not come back"), std::string::npos) << trace;
    int handle = qbxOpen("QBT0001");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(OpenedVersion(handle), 0x02060300);
}

TEST_F(LoaderUpdate, CorruptedFlashByteFailsVerification) {
    ScriptedView view;
    view.script = [&](ScriptedView &v, int dialog) {
        if (!v.messages.empty() && v.messages.back() == "Firmware Sent\r\n") {
            Loader().Loader().CorruptFlashByte(0x5000);
        }
        return v.AgreeToEverything(dialog);
    };
    EXPECT_EQ(DoFirmwareUpdate(0x02060300, "", "QBT0001"), 1);
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back(), "Memory verification error\r\n");
    EXPECT_EQ(view.texts[dlg::kLoader][dlg::kText1], "Quobrix firmware update FAILED.");
    EXPECT_TRUE(Loader().Loader().ResetVectorErased());
    EXPECT_TRUE(Adapter()->InLoader());
}

// Unplugged at output reports spread over the whole run (the password, the
// RAM loader's start, the image, its verification, the reset vector, the
// restart): each time the flash is safe to power up, and a second run
// updates the adapter.
TEST_F(LoaderUpdate, InterruptedAtAnyPointASecondRunFinishes) {
    size_t reports = 0;
    ASSERT_NO_FATAL_FAILURE(CountReportsOfAWholeRun(reports));
    ASSERT_GT(reports, 100u);
    const int n = static_cast<int>(reports);
    for (int cut : {1, 74, n / 2, n - 4, n - 2, n - 1, n}) {
        SCOPED_TRACE("unplugged at report " + std::to_string(cut));
        std::string error;
        ASSERT_TRUE(virt::VirtualBus::Instance().Reset("QBT0001:fw=2.6.2.28:latency_us=0", &error)) << error;
        const virt::BslBytes before = Loader().Loader().Read(0x4400, 0x10000 - 0x4400);
        bool finished = false;
        EXPECT_EQ(UpdateUnpluggedAtReport(cut, &finished), 1);

        EXPECT_TRUE(SafeToPowerUp(before));

        Adapter()->ClearDeviceFaults();
        if (!Adapter()->Plugged()) {
            Adapter()->Replug();
        }
        ScriptedView again;
        if (Adapter()->WaitPlugged(true, virt::Clock::now() + std::chrono::seconds(2))) {
            EXPECT_EQ(qbxFindControllersBSL(0), 1);
        } else {
            EXPECT_TRUE(finished);
        }
        int handle = qbxOpen("QBT0001");
        ASSERT_GT(handle, 0);
        EXPECT_EQ(OpenedVersion(handle), 0x02060300);
        qbxClose(handle);
    }
}

// Power cuts at seeded random output reports spread over the whole update,
// every third second run cut as well. After each cut the adapter powers up
// from its flash (its loader while the reset vector is erased, else the
// image it holds); an ordinary run then recovers it. Counted over all cuts:
// adapters left bricked, power-ups into an unsafe flash, info memory lost.
// QBX_POWER_CUT_SEED picks another seed.
TEST_F(LoaderUpdate, SeededPowerCutsNeverBrickTheAdapter) {
    size_t reports = 0;
    ASSERT_NO_FATAL_FAILURE(CountReportsOfAWholeRun(reports));
    ASSERT_GT(reports, 100u);
    const char *seedText = std::getenv("QBX_POWER_CUT_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 20261230u;
    std::mt19937 random(seed);
    const int n = static_cast<int>(reports);
    const int cuts = 24;
    int bricked = 0, unsafe = 0, lostInfo = 0;

    auto flashHolds = [&](uint16_t address, size_t count) {
        return Adapter()->WithLock([&](virt::VirtualAdapter &) { return Loader().Loader().Read(address, count); });
    };
    // Power comes back: the adapter boots from what its flash holds.
    auto powerUp = [&](const virt::BslBytes &before) {
        Adapter()->ClearDeviceFaults();
        bool loader = false;
        virt::FirmwareVersion version{0, 0, 0, 0};
        Adapter()->WithLock([&](virt::VirtualAdapter &) {
            virt::BslLoader &l = Loader().Loader();
            loader = l.ResetVectorErased();
            virt::BslBytes record = l.Read(0x4400, 8);
            if (std::memcmp(record.data(), "QBXV", 4) == 0) {
                version = {record[4], record[5], record[6], record[7]};
            }
        });
        unsafe += SafeToPowerUp(before) ? 0 : 1;
        Adapter()->Unplug();
        Adapter()->ReenumerateNow(loader ? virt::Firmware::Loader : virt::Firmware::Application,
                                  std::chrono::microseconds(0), loader ? std::nullopt : std::optional(version));
        EXPECT_TRUE(Adapter()->WaitPlugged(loader, virt::Clock::now() + std::chrono::seconds(2)));
    };
    // An ordinary run, as a user would start it, cut at report cut (0: not).
    auto recover = [&](int cut) {
        ScriptedView view;
        if (cut > 0) {
            Adapter()->UnplugAtOutputReport(cut);
        }
        if (Adapter()->InLoader()) {
            qbxFindControllersBSL(0);
        } else {
            qbxSuppressFirmwareCheck(0);
            int handle = qbxOpen("QBT0001");
            if (handle > 0) {
                qbxClose(handle);
            }
        }
    };
    for (int i = 0; i < cuts; ++i) {
        // One cut in each stretch of the run: every part of it is reached.
        int cut = 1 + i * n / cuts + static_cast<int>(random() % static_cast<unsigned>(n / cuts));
        SCOPED_TRACE("seed " + std::to_string(seed) + ", cut at report " + std::to_string(cut) + " of " +
                     std::to_string(n));
        std::string error;
        ASSERT_TRUE(virt::VirtualBus::Instance().Reset("QBT0001:fw=2.6.2.28:latency_us=0", &error)) << error;
        Adapter()->WithLock([&](virt::VirtualAdapter &) {
            for (int a = 0x1800; a < 0x1A00; ++a) {
                Loader().Loader().Poke(a, static_cast<uint8_t>(a * 7 + i));
            }
        });
        const virt::BslBytes info = flashHolds(0x1800, 0x200);
        const virt::BslBytes before = flashHolds(0x4400, 0x10000 - 0x4400);
        UpdateUnpluggedAtReport(cut);
        powerUp(before);
        if (i % 3 == 2) {
            recover(1 + static_cast<int>(random() % static_cast<unsigned>(n)));
            powerUp(before);
        }
        recover(0);
        qbxSuppressFirmwareCheck(1);
        int handle = qbxOpen("QBT0001");
        bricked += handle > 0 && OpenedVersion(handle) == 0x02060300 ? 0 : 1;
        if (handle > 0) {
            qbxClose(handle);
        }
        lostInfo += flashHolds(0x1800, 0x200) == info ? 0 : 1;
    }
    std::printf("power cuts (seed %u): %d, bricked %d, unsafe power-ups %d, info memory lost %d\n", seed, cuts,
                bricked, unsafe, lostInfo);
    EXPECT_EQ(bricked, 0);
    EXPECT_EQ(unsafe, 0);
    EXPECT_EQ(lostInfo, 0);
}

}  // namespace
