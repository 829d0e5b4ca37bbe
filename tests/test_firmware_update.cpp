// The firmware update end to end through the library's exports: the update
// question, the debug mode, the open path's hand-over, the loader dialogs
// with their views, against virtual adapters and a stand-in loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "api/AdapterAccess.h"
#include "firmware/BuiltInImages.h"
#include "firmware/ButtonHelp.h"
#include "firmware/DialogView.h"
#include "firmware/FirmwareFiles.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/LoaderDialog.h"
#include "firmware/TextImage.h"
#include "firmware/UpdateState.h"
#include "link/Commands.h"
#include "quobrix/quobrix.h"
#include "support/FakeLoader.h"
#include "support/ScriptedView.h"
#include "support/TestSystem.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"

namespace fs = std::filesystem;
using namespace qbx;
using namespace qbx::firmware;
using test::FakeLoader;
using test::ScriptedView;

namespace {

const std::string &Sdk() {
    static const std::string sdk = [] {
        static test::TempHome home;
        std::string path = home.Path() + "/sdk";
        fs::create_directories(path + "/Firmware");
        test::SetEnv("QBX_SDK_PATH", path);
        ForgetSdkPath();  // the load looked it up already
        return path;
    }();
    return sdk;
}

std::string Firmware() {
    size_t size = 0;
    return JoinFirmwareImage(size).get();
}

// Questions asked, answered as set.
struct Questions {
    std::vector<std::string> titles;
    std::vector<std::string> texts;
    std::vector<int> buttons;
    bool agree = true;
    static int QBX_CALL Answer(void *context, const char *title, const char *text, int buttons) {
        auto *q = static_cast<Questions *>(context);
        q->titles.emplace_back(title);
        q->texts.emplace_back(text);
        q->buttons.push_back(buttons);
        if (buttons == QBX_PROMPT_OK) {
            return QBX_ANSWER_OK;
        }
        if (buttons == QBX_PROMPT_OKCANCEL) {
            return q->agree ? QBX_ANSWER_OK : QBX_ANSWER_CANCEL;
        }
        return q->agree ? QBX_ANSWER_YES : QBX_ANSWER_NO;
    }
};

std::vector<std::string> TableMessages() {
    return {"Password Sent Successfully\r\n",
            "Sending RAM BSL v00.07.88.38",
            "Sending RAM BSL v00.07.88.38",
            "Erasing memory segments \r\n",
            "Sending Quobrix code\r\n",
            "Firmware Sent\r\n",
            "Memory successfully verified\r\n",
            "Total programming time is",
            "Sending reset vectors\r\n",
            "Reset vector sent\r\n",
            "Interrupt reset successfully verified\r\n",
            "Resetting Device...\r\nStarting application\r\n",
            "Done!"};
}

void ExpectTableMessages(const std::vector<std::string> &messages) {
    std::vector<std::string> expected = TableMessages();
    ASSERT_EQ(messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(messages[i].rfind(expected[i], 0), 0u) << i << ": " << messages[i];
    }
}

int OpenedVersion(int handle) {
    char version[5] = {};
    if (qbxFirmwareVersion_Read(handle, version, 5) < 0) {
        return -1;
    }
    return static_cast<unsigned char>(version[0]) << 24 | static_cast<unsigned char>(version[1]) << 16 |
           static_cast<unsigned char>(version[2]) << 8 | static_cast<unsigned char>(version[3]);
}

class FirmwareUpdate : public test::VirtualFixture {
protected:
    explicit FirmwareUpdate(std::string adapters = "QBT0001:fw=2.6.2.28:latency_us=0")
        : VirtualFixture(std::move(adapters)) {}
    void SetUp() override {
        Sdk();
        VirtualFixture::SetUp();
        loader_.adapter = Adapter();
        SetEngineForTesting(&loader_);
        SetBslWaitMs(0);
        qbxPrompt_SetHandler(&Questions::Answer, &questions_);
    }
    void TearDown() override {
        qbxPrompt_SetHandler(nullptr, nullptr);
        qbxDialog_SetHandler(nullptr, nullptr);
        SetEngineForTesting(nullptr);
        ResetBslWaitMs();
        ExchangeFirmwareDebugMode(0);
        fs::remove_all(Sdk() + "/Firmware");
        fs::create_directories(Sdk() + "/Firmware");
        VirtualFixture::TearDown();
    }
    // The adapter's commands since the last look.
    size_t Commands() const { return Adapter()->Received().size(); }

    FakeLoader loader_;
    Questions questions_;
};

TEST_F(FirmwareUpdate, QuestionNamesTheVersionAndNoTouchesNothing) {
    struct Case {
        unsigned version;
        const char *text;
    } cases[] = {
        {0x02060300,
         "Ready to update the firmware to version 2.6.3.0.\r\n\nAre you sure you want to update the firmware to "
         "this version?"},
        {0x01030000,
         "Firmware version 1.3.0.0 is deprecated and no longer supported.\r\n\nAre you sure you want to load this "
         "version of firmware?"},
    };
    questions_.agree = false;
    for (const Case &c : cases) {
        questions_.texts.clear();
        EXPECT_EQ(DoFirmwareUpdate(c.version, "", "QBT0001"), 0);
        ASSERT_EQ(questions_.texts.size(), 1u);
        EXPECT_EQ(questions_.texts[0], c.text);
        EXPECT_EQ(questions_.titles[0], "Quobrix Firmware Update");
        EXPECT_EQ(questions_.buttons[0], QBX_PROMPT_YESNO);
    }
    EXPECT_EQ(Commands(), 0u);
    EXPECT_TRUE(loader_.calls.empty());
    EXPECT_FALSE(Adapter()->InLoader());
}

TEST_F(FirmwareUpdate, OpenUpdatesAnAdapterWithOtherFirmware) {
    ScriptedView view;
    qbxSuppressFirmwareCheck(0);
    int handle = qbxOpen("QBT0001");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(OpenedVersion(handle), 0x02060300);
    ASSERT_EQ(questions_.titles.size(), 1u);
    EXPECT_EQ(questions_.titles[0], "Quobrix Firmware Requirement");

    ExpectTableMessages(view.messages);
    for (size_t i = 1; i < view.positions.size(); ++i) {
        EXPECT_GE(view.positions[i], view.positions[i - 1]) << "position " << i;
    }
    EXPECT_EQ(view.positions.back(), 100);
    EXPECT_EQ(view.texts[dlg::kLoader][dlg::kText1], "Quobrix firmware update is complete.");
    EXPECT_GT(view.rate, 0);
    // The restart is waited for as a step of its own.
    EXPECT_NE(std::find(view.events.begin(), view.events.end(),
                        "text 104 1002 Waiting for the Quobrix to restart..."),
              view.events.end());
    EXPECT_FALSE(LoaderActive());
}

TEST_F(FirmwareUpdate, UnattendedOpenRunsTheUpdateTheUserAgreedTo) {
    // No view: standard input is no terminal, so the loader runs unattended.
    qbxSuppressFirmwareCheck(0);
    int handle = qbxOpen("QBT0001");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(OpenedVersion(handle), 0x02060300);
    EXPECT_EQ(loader_.Count("loadpc 2504"), 1);
}

TEST_F(FirmwareUpdate, ClientViewReceivesTheDialogAndPressesItsButtons) {
    struct Client {
        std::vector<std::string> rows;
        std::vector<int> positions;
        bool offered = false;
        bool pressed = false;
        bool done = false;
        static int QBX_CALL On(void *context, int dialog, int event, int control, int value, const char *text) {
            auto *c = static_cast<Client *>(context);
            if (dialog != 104) {
                return 0;
            }
            if (event == QBX_DIALOG_ROW && control == 1001)
                c->rows.emplace_back(text);
            if (event == QBX_DIALOG_PROGRESS)
                c->positions.push_back(value);
            if (event == QBX_DIALOG_SHOW && control == 1006)
                c->offered = value == 1;
            if (event == QBX_DIALOG_TEXT && control == 1002 &&
                std::string(text).find("complete") != std::string::npos)
                c->done = true;
            if (event != QBX_DIALOG_WAIT)
                return 0;
            if (c->offered && !c->pressed) {
                c->pressed = true;
                return 1006;
            }
            return c->done ? 2 : 0;
        }
    } client;
    qbxDialog_SetHandler(&Client::On, &client);
    qbxSuppressFirmwareCheck(0);
    int handle = qbxOpen("QBT0001");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(OpenedVersion(handle), 0x02060300);
    ExpectTableMessages(client.rows);
    EXPECT_EQ(client.positions.back(), 100);
}

TEST_F(FirmwareUpdate, DebugModeIsSentOnlyWithinSixteenBits) {
    int handle = Open();
    Adapter()->ClearReceived();
    EXPECT_EQ(SetFirmwareDebugMode(handle, 0x1234), 0);
    auto sent = Adapter()->LastReceived(link::Cmd_FirmwareDebugMode);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->payload, (virt::Bytes{0x12, 0x34, 0x00, 0x00}));

    Adapter()->ClearReceived();
    EXPECT_EQ(SetFirmwareDebugMode(0x7777, 0x10000), 0x1234);  // no handle check
    // An invalid handle fails after the mode was stored.
    EXPECT_EQ(SetFirmwareDebugMode(0x3016, 5), ERR_INVALID_HANDLE);
    EXPECT_EQ(SetFirmwareDebugMode(handle, 0x20000), 5);
    EXPECT_EQ(Commands(), 0u);
}

// The dialogs reach the adapters through the library's adapter access, whose
// calls write the lines of the exports they stand for, in the dialog's order,
// and end under the export's name.
TEST_F(FirmwareUpdate, TheDialogsAdapterCallsAreTracedAsTheirExports) {
    ScriptedView view;
    view.script = [](ScriptedView &, int) { return ScriptedView::Press(dlg::kClose); };
    std::string trace = test::TraceOf([] { DoFirmwareUpdateDlg(0, 0, "", 0x02060300); });
    size_t at = 0;
    for (const char *line :
         {"qbxFindControllers()", "qbxGetSerialNumber(index=0, ",
          "SetFirmwareDebugMode(nHandle=0x00000000, mode=65536)", "qbxOpen(szSerialNumber='QBT0001')",
          "qbxStatus_GetControllerType()", "qbxFirmwareVersion_Read(handle=0x00003010, ",
          "qbxClose(handle=0x00003010)", "qbxFindControllersBSL(mode=2)"}) {
        size_t found = trace.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " after offset " << at << " of\n" << trace;
        at = found;
    }

    // Refused calls send nothing.
    size_t sent = Commands();
    api::LibraryAdapters adapters;
    uint32_t version = 0;
    struct Case {
        std::function<void()> call;
        const char *exit;
    } cases[] = {
        {[&] { adapters.Close(0x3016); }, "Exiting function qbxClose with code -24"},
        {[&] { adapters.StartLoader(0x3016); }, "Exiting function qbxInvokeBSL with code -24"},
        {[&] { EXPECT_FALSE(adapters.FirmwareVersion(0x3016, version)); },
         "Exiting function Local_qbxFirmwareVersion_Read with code -24"},
        {[&] { EXPECT_EQ(adapters.SetDebugMode(5), ERR_INVALID_HANDLE); },
         "Exiting function SetFirmwareDebugMode with code -24"},
    };
    for (const Case &c : cases) {
        std::string lines = test::TraceOf(c.call);
        EXPECT_NE(lines.find(c.exit), std::string::npos) << lines;
    }
    EXPECT_EQ(Commands(), sent);
}

TEST_F(FirmwareUpdate, DefaultUpdateModeOffersTheMultiDeviceDialog) {
    EXPECT_EQ(SetDefaultFirmwareUpdateMode(7), 7u);
    ScriptedView view;
    view.script = [](ScriptedView &, int) { return ScriptedView::Press(dlg::kClose); };
    qbxSuppressFirmwareCheck(0);
    EXPECT_EQ(qbxOpen("QBT0001"), 0);  // closed without an update, then declined
    EXPECT_EQ(view.events.front(), "open 107 Quobrix Firmware Loader");
    EXPECT_EQ(std::count(view.events.begin(), view.events.end(), "open 104 Quobrix Firmware Loader"), 0);
}

// Firmware files of the SDK folder: a later version than the built-in one,
// so that the adapter shows which was written.
std::string Version2631() {
    std::string image = Firmware();
    size_t at = image.find("51 42 58 56 02 06 03 00");
    image.replace(at, 23, "51 42 58 56 02 06 03 01");
    return image;
}

TEST_F(FirmwareUpdate, MultiDeviceDialogUpdatesFromTheRecommendedFile) {
    std::ofstream(Sdk() + "/Firmware/Quobrix_2_6_3_0.txt") << Firmware();
    std::ofstream(Sdk() + "/Firmware/Quobrix_2_6_3_1.txt") << Version2631();
    ScriptedView view;
    EXPECT_EQ(DoFirmwareUpdateDlg(0, 0, "", 0x02060300), ERR_OPERATION_FAILED);

    const auto &combo = view.rows[dlg::kFirmwareLoader][dlg::kFirmwareCombo];
    EXPECT_EQ(combo, (std::vector<std::string>{"Quobrix_2_6_3_0.txt", "Quobrix_2_6_3_1.txt (recommended)"}));
    const auto &devices = view.rows[dlg::kFirmwareLoader][dlg::kDeviceList];
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], "0\tUnknown\tQBT0001\t2.6.2.28\tHID");  // type 4 before the update
    ASSERT_FALSE(questions_.texts.empty());
    EXPECT_EQ(questions_.texts.back().rfind("Ready to update the firmware to version 2.6.3.1.", 0), 0u);
    EXPECT_TRUE(UseBuiltInImage());

    int handle = Open();
    EXPECT_EQ(OpenedVersion(handle), 0x02060301);
}

TEST_F(FirmwareUpdate, AFileThatDoesNotCheckLeavesTheAdapterUntouched) {
    std::ofstream(Sdk() + "/Firmware/Quobrix_9_0_0_0.txt") << "@4400\n01 02 \nq\n";
    ScriptedView view;
    EXPECT_EQ(DoFirmwareUpdateDlg(0, 0, "", 0), ERR_OPERATION_FAILED);
    ASSERT_FALSE(questions_.texts.empty());
    EXPECT_NE(questions_.texts.back().find("no reset vector"), std::string::npos) << questions_.texts.back();
    EXPECT_TRUE(loader_.calls.empty());
    EXPECT_EQ(Adapter()->ReceivedCount(link::Cmd_InvokeBSL), 0u);
    EXPECT_FALSE(Adapter()->InLoader());
}

class SevenAdapters : public FirmwareUpdate {
protected:
    SevenAdapters()
        : FirmwareUpdate(
              "A1:latency_us=0,A2:latency_us=0,A3:fw=2.6.2.28:latency_us=0,A4:type=2:latency_us=0,"
              "A5:latency_us=0,A6:latency_us=0,A7:latency_us=0") {}
};

TEST_F(SevenAdapters, DeviceListShowsSixWithoutAskingAnything) {
    qbxSuppressFirmwareCheck(0);
    ScriptedView view;
    view.script = [](ScriptedView &, int dialog) {
        return dialog == dlg::kFirmwareLoader ? ScriptedView::Press(dlg::kClose) : firmware::DialogInput{};
    };
    EXPECT_EQ(DoFirmwareUpdateDlg(0, 0, "", 0), ERR_OPERATION_FAILED);
    const auto &rows = view.rows[dlg::kFirmwareLoader][dlg::kDeviceList];
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], "0\tQuobrix\tA1\t2.6.3.0\tHID");
    EXPECT_EQ(rows[3], "3\tVantorb\tA4\t2.6.3.0\tHID");
    EXPECT_TRUE(questions_.texts.empty());  // trial opens ask nothing
    // The empty folder: no firmware to offer.
    EXPECT_TRUE(view.rows[dlg::kFirmwareLoader][dlg::kFirmwareCombo].empty());
    EXPECT_EQ(FirmwareDebugMode(), 0);
}

class LoaderBeside : public FirmwareUpdate {
protected:
    LoaderBeside() : FirmwareUpdate("QBT0001:latency_us=0,QBT0002:bsl:latency_us=0") {}
};

TEST_F(LoaderBeside, AnotherAdapterInLoaderModeBlocksTheUpdate) {
    ScriptedView view;
    EXPECT_EQ(DoFirmwareUpdateDlg(0, 0, "", 0), ERR_OPERATION_FAILED);
    const auto &rows = view.rows[dlg::kFirmwareLoader][dlg::kDeviceList];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], "1\tNo Firmware\tUnknown\t???\tHID(BSL)");
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0],
              "Device #1 is in BSL mode and may interfere with the firmware update of the selected device.\n\n"
              "Please disconnect device #1 and try again.");
    EXPECT_TRUE(questions_.texts.empty());
    EXPECT_TRUE(loader_.calls.empty());
}

TEST_F(FirmwareUpdate, PreparationTextsAfterTwentyTicksUntilTheLoaderIsThere) {
    FakeLoader absent;  // no adapter: present decides
    absent.present = false;
    SetEngineForTesting(&absent);
    ScriptedView view;
    LoaderDialog *dialog = nullptr;
    int preparedAt = -1;
    int waitsSincePrepared = 0;
    view.script = [&](ScriptedView &v, int d) {
        if (d != dlg::kLoader) {
            return v.AgreeToEverything(d);
        }
        if (preparedAt < 0 && v.texts[d][dlg::kText1] == "Prepare the Quobrix for download:") {
            preparedAt = dialog->Ticks();
        }
        if (preparedAt >= 0 && ++waitsSincePrepared == 30) {
            EXPECT_EQ(v.texts[d][dlg::kText1], "Prepare the Quobrix for download:");
            absent.present = true;
        }
        if (v.texts[d][dlg::kText1] == "The Quobrix is ready for download.") {
            return ScriptedView::Press(dlg::kClose);
        }
        return firmware::DialogInput{};
    };
    api::LibraryAdapters adapters;
    LoaderDialog loaderDialog(view, absent, adapters, ReadImageText(Firmware()).image, "", kRequiredVersion);
    dialog = &loaderDialog;
    EXPECT_FALSE(loaderDialog.DoModal());
    EXPECT_EQ(preparedAt, 20);
    EXPECT_EQ(view.texts[dlg::kLoader][dlg::kText2], "Click the Update Firmware button");
    auto has = [&](const std::string &event) {
        return std::find(view.events.begin(), view.events.end(), event) != view.events.end();
    };
    EXPECT_TRUE(has("text 104 1003 Please wait..................."));  // 19 ticks of waiting
    EXPECT_TRUE(has("text 104 1003 1. If a USB cable is connected to the Quobrix, disconnect it."));
    EXPECT_TRUE(has("text 104 1004 2. While pressing the BSL Button (S1), connect the USB cable."));
    EXPECT_TRUE(has("show 104 1000 1"));
    EXPECT_TRUE(has("show 104 1002 1 300"));
    EXPECT_TRUE(absent.calls.empty());  // nothing ran
}

TEST_F(FirmwareUpdate, HelpShowsThePictureOfTheLoaderButton) {
    ScriptedView view;
    ShowButtonHelp(view);
    ASSERT_EQ(view.events.size(), 3u);
    EXPECT_EQ(view.events[0], "open 1011 Quobrix BSL button (S1) location");
    EXPECT_EQ(view.events[2], "close 1011");
    std::string prefix = "picture 1011 1010 ";
    ASSERT_EQ(view.events[1].rfind(prefix, 0), 0u);
    std::ifstream file(view.events[1].substr(prefix.size()), std::ios::binary);
    unsigned char header[54] = {};
    ASSERT_TRUE(file.read(reinterpret_cast<char *>(header), sizeof header));
    auto at = [&](int offset, int bytes) {
        int value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | header[offset + i];
        return value;
    };
    EXPECT_EQ(header[0], 'B');
    EXPECT_EQ(header[1], 'M');
    EXPECT_EQ(at(18, 4), 763);  // width
    EXPECT_EQ(at(22, 4), 380);  // height, bottom-up
    EXPECT_EQ(at(28, 2), 24);   // bits a pixel
    EXPECT_EQ(at(30, 4), 0);    // uncompressed
    file.seekg(0, std::ios::end);
    EXPECT_EQ(static_cast<int>(file.tellg()), 54 + 380 * ((763 * 3 + 3) / 4 * 4));
}

TEST_F(FirmwareUpdate, InterruptedUpdateIsRecoveredByASecondRun) {
    ScriptedView view;
    int writes = 0;
    loader_.onCall = [&](const std::string &call) {
        if (call == "write fast" && ++writes == 2) {
            Adapter()->Unplug();  // in the middle of the image
        }
    };
    EXPECT_EQ(DoFirmwareUpdate(0x02060300, "", "QBT0001"), 1);
    EXPECT_EQ(view.texts[dlg::kLoader][dlg::kText1], "Quobrix firmware update FAILED.");
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back(), "Memory verification error\r\n");

    // Plugged in again it starts its loader: the reset vector is erased.
    loader_.onCall = nullptr;
    loader_.PowerCycle();
    ASSERT_TRUE(Adapter()->WaitPlugged(true, virt::Clock::now() + std::chrono::seconds(2)));
    EXPECT_EQ(qbxFindControllersBSL(2), 1);
    EXPECT_EQ(DoFirmwareUpdate(0x02060300, "", ""), 1);
    EXPECT_EQ(view.texts[dlg::kLoader][dlg::kText1], "Quobrix firmware update is complete.");
    int handle = Open();
    EXPECT_EQ(OpenedVersion(handle), 0x02060300);
}

// A second update while one runs is not started: its caller is told so and
// it returns as a declined update does, with nothing touched.
TEST_F(FirmwareUpdate, OnlyOneUpdateRunsAtATime) {
    UpdateClaim running;
    ASSERT_TRUE(running.Held());
    api::LibraryAdapters adapters;
    EXPECT_EQ(RunSingleDeviceLoader(adapters, "", "QBT0001"), kUpdateNotStarted);
    ASSERT_EQ(questions_.texts.size(), 1u);
    EXPECT_NE(questions_.texts[0].find("Another firmware update is running."), std::string::npos);
    EXPECT_EQ(DoFirmwareUpdate(0x02060300, "", "QBT0001"), 0);
    EXPECT_EQ(questions_.texts.size(), 3u);  // the update question, then the notice
    EXPECT_EQ(Commands(), 0u);
    EXPECT_TRUE(loader_.calls.empty());
    UpdateClaim second;
    EXPECT_FALSE(second.Held());
    // The open of an adapter with other firmware: asked, told, declined.
    qbxSuppressFirmwareCheck(0);
    int handle = qbxOpen("QBT0001");
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(questions_.texts.size(), 5u);
    EXPECT_NE(questions_.texts.back().find("Another firmware update is running."), std::string::npos);
    EXPECT_TRUE(loader_.calls.empty());
}

// While one open runs an update, an open of another adapter with other
// firmware on another thread is asked too, told that the update cannot
// start, and returns as a declined open does (no handle on old firmware).
class TwoOldAdapters : public FirmwareUpdate {
protected:
    TwoOldAdapters() : FirmwareUpdate("QBT0001:fw=2.6.2.28:latency_us=0,QBT0002:fw=2.6.2.28:latency_us=0") {}
};

TEST_F(TwoOldAdapters, AnOpenWhileAnotherOpenUpdatesIsAskedAndTold) {
    qbxSuppressFirmwareCheck(0);
    ScriptedView view;
    int other = -1;
    size_t asked = 0;
    view.script = [&](ScriptedView &v, int dialog) {
        if (other == -1 && dialog == dlg::kLoader) {
            asked = questions_.texts.size();
            std::thread([&] { other = qbxOpen("QBT0002"); }).join();
        }
        return v.AgreeToEverything(dialog);
    };
    int handle = qbxOpen("QBT0001");
    EXPECT_GT(handle, 0);
    EXPECT_EQ(OpenedVersion(handle), 0x02060300);
    EXPECT_EQ(other, 0);
    ASSERT_EQ(questions_.texts.size(), asked + 2);
    EXPECT_NE(questions_.texts[asked].find("Serial Number: QBT0002"), std::string::npos) << questions_.texts[asked];
    EXPECT_NE(questions_.texts[asked + 1].find("Another firmware update is running."), std::string::npos);
}

TEST_F(FirmwareUpdate, TerminalViewWorksOverAPipe) {
    // The adapter waits in its loader (its flash erased).
    loader_.PowerCycle();
    ASSERT_TRUE(Adapter()->WaitPlugged(true, virt::Clock::now() + std::chrono::seconds(2)));
    int input[2];
    ASSERT_TRUE(test::MakePipe(input));
    ASSERT_TRUE(test::WriteAll(input[1], "u\n"));  // typed before the button is offered
    test::CloseDescriptor(input[1]);
    std::string outputPath = Sdk() + "/terminal.txt";
    int output = test::CreateForWriting(outputPath);
    ASSERT_GE(output, 0);
    {
        auto view = MakeTerminalView(input[0], output);
        api::LibraryAdapters adapters;
        LoaderDialog dialog(*view, loader_, adapters, ReadImageText(Firmware()).image, "", kRequiredVersion);
        EXPECT_TRUE(dialog.DoModal());
    }
    test::CloseDescriptor(input[0]);
    test::CloseDescriptor(output);
    std::ifstream in(outputPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string shown = text.str();
    for (const char *expected :
         {"== Quobrix Firmware Loader ==", "The Quobrix is ready for download.", "u = Update Firmware",
          "  Password Sent Successfully", "  Done!", "[##############################] 100%", " bytes",
          "Quobrix firmware update is complete."}) {
        EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;
    }
    EXPECT_EQ(shown.find('\033'), std::string::npos);
    EXPECT_EQ(shown.find('\r'), std::string::npos);
}

}  // namespace
