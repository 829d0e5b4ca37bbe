// Finding, opening and closing controllers through the exported interface,
// and the exports beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/Frame.h"
#include "api/Handles.h"
#include "api/Library.h"
#include "firmware/UpdateState.h"
#include "link/AsyncBuffers.h"
#include "link/Commands.h"
#include "platform/Prompt.h"
#include "support/AsyncQueues.h"
#include "support/ScriptedView.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"

using namespace qbx;
using virt::Bytes;

namespace {

struct Question {
    std::string title;
    std::string text;
    int buttons;
};

// Answers every question with `answer` and keeps what was asked.
struct ScriptedPrompt {
    int answer = QBX_ANSWER_CANCEL;
    std::vector<Question> asked;

    static int QBX_CALL Handle(void *context, const char *title, const char *text, int buttons) {
        auto *self = static_cast<ScriptedPrompt *>(context);
        self->asked.push_back({title, text, buttons});
        return self->answer;
    }
};

class ControllerTest : public test::VirtualFixture {
protected:
    ControllerTest() : VirtualFixture("QBA001:latency_us=0,QBB002:latency_us=0") {}
    void SetUp() override {
        VirtualFixture::SetUp();
        qbxPrompt_SetHandler(&ScriptedPrompt::Handle, &prompt_);
    }
    ScriptedPrompt prompt_;
};

TEST_F(ControllerTest, ListingGivesSerialNumbersInOrder) {
    EXPECT_EQ(qbxFindControllers(), 2);
    char serial[40];
    EXPECT_EQ(qbxGetSerialNumber(0, serial), 0);
    EXPECT_STREQ(serial, "QBA001");
    EXPECT_EQ(qbxGetSerialNumber(1, serial), 0);
    EXPECT_STREQ(serial, "QBB002");
    EXPECT_EQ(qbxGetSerialNumber(2, serial), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxGetSerialNumber(-1, serial), ERR_PARAM_OUT_OF_RANGE);
    wchar_t wide[40];
    EXPECT_EQ(qbxGetSerialNumberW(1, wide), 0);
    EXPECT_STREQ(wide, L"QBB002");
    EXPECT_EQ(qbxStatus_IsQuobrixConnected(), 1);

    int h = Open("QBA001");
    EXPECT_EQ(qbxFindControllers(), 1) << "an open adapter is not listed";
    qbxClose(h);
    virt::VirtualBus::Instance().Reset("");
    EXPECT_EQ(qbxIsQuobrixConnected(), 0);
}

TEST_F(ControllerTest, HandlesTakeTheLowestFreeSlot) {
    EXPECT_EQ(qbxOpen("QBA001"), 0x3010);
    EXPECT_EQ(qbxOpen("QBB002"), 0x3011);
    EXPECT_EQ(qbxClose(0x3010), 0);
    EXPECT_EQ(qbxOpen("QBA001"), 0x3010);
    EXPECT_EQ(qbxOpen("qba001"), 0x3010) << "an open serial number in any case gives its handle";
    EXPECT_EQ(qbxOpenW(L"QBB002"), 0x3011);
}

TEST_F(ControllerTest, InvalidHandles) {
    int h = Open("QBA001");
    ASSERT_EQ(qbxClose(h), 0);
    int list[16];
    for (int bad : {0, -1, 0x3016, h}) {
        EXPECT_EQ(qbxGetErrorList(bad, list, 16), ERR_INVALID_HANDLE) << bad;
        EXPECT_EQ(qbxClose(bad), ERR_INVALID_HANDLE) << bad;
    }
    EXPECT_EQ(qbxSetReceiveTimeout(20), ERR_INVALID_HANDLE) << "the current connection was closed";
    EXPECT_EQ(qbxStatus_GetErrorCode(0), ERR_INVALID_HANDLE);
}

TEST_F(ControllerTest, EasyOpenTakesTheFirstListed) {
    int h = qbxOpen("");
    EXPECT_EQ(h, 0x3010);
    char serial[40];
    EXPECT_EQ(qbxGetSerialNumberFromHandle(h, serial, 40), 0);
    EXPECT_STREQ(serial, "QBA001");
    EXPECT_EQ(qbxOpen(nullptr), 0x3011);
    EXPECT_EQ(qbxGetSerialNumberFromHandle(0x3011, serial, 40), 0);
    EXPECT_STREQ(serial, "QBB002");
    EXPECT_EQ(qbxOpen(nullptr), ERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(qbxOpen("NOSUCH"), ERR_OPEN_FAILED);
    EXPECT_EQ(qbxOpen("QBA001"), 0x3010);
}

TEST_F(ControllerTest, FirmwareQuestion) {
    qbxSuppressFirmwareCheck(0);
    struct Case {
        int fw[4];
        int answer;
        const char *word;  // null: no question
        int type;
        int result;
    } cases[] = {
        {{2, 6, 3, 0}, QBX_ANSWER_CANCEL, nullptr, 1, 0x3010},
        {{2, 6, 2, 28}, QBX_ANSWER_CANCEL, "update", 4, 0},
        {{2, 7, 0, 0}, QBX_ANSWER_CANCEL, "change", 1, 0},
    };
    for (const Case &c : cases) {
        prompt_.asked.clear();
        prompt_.answer = c.answer;
        Adapter("QBA001")->SetFirmwareVersion(c.fw[0], c.fw[1], c.fw[2], c.fw[3]);
        int h = qbxOpen("QBA001");
        EXPECT_EQ(h, c.result) << c.fw[2];
        EXPECT_EQ(qbxStatus_GetControllerType(12345), h > 0 ? c.type : 0);
        if (!c.word) {
            EXPECT_TRUE(prompt_.asked.empty());
            qbxClose(h);
            continue;
        }
        ASSERT_EQ(prompt_.asked.size(), 1u);
        const Question &q = prompt_.asked[0];
        EXPECT_EQ(q.title, "Quobrix Firmware Requirement");
        EXPECT_EQ(q.buttons, QBX_PROMPT_OKCANCEL);
        char expected[512];
        std::snprintf(expected, sizeof expected,
                      "The connected Quobrix requires a firmware %s to version 2.6.3.0.\r\n\n     Serial Number: "
                      "QBA001\r\nCurrent version is: %d.%d.%d.%d\r\n\nThe %s takes only a few seconds and does not "
                      "require an Internet connection.",
                      c.word, c.fw[0], c.fw[1], c.fw[2], c.fw[3], c.word);
        EXPECT_EQ(q.text, expected);
        // Cancel leaves the slot free.
        EXPECT_EQ(qbxOpen("QBB002"), 0x3010);
        qbxClose(0x3010);
    }
}

TEST_F(ControllerTest, FirmwareTypeFollowsTheVersion) {
    // With the question switched off the open succeeds and the type tells.
    Adapter("QBA001")->SetFirmwareVersion(2, 6, 2, 28);
    int h = Open("QBA001");
    EXPECT_EQ(qbxStatus_GetControllerType(h), 4);
    qbxClose(h);
    EXPECT_EQ(qbxStatus_GetControllerType(h), 0);
    Adapter("QBB002")->SetControllerType(2);
    h = Open("QBB002");
    EXPECT_EQ(qbxStatus_GetControllerType(0), 2);
}

TEST_F(ControllerTest, UpdateThatFailsAsksOnceMoreThenGivesUp) {
    qbxSuppressFirmwareCheck(0);
    prompt_.answer = QBX_ANSWER_OK;
    Adapter("QBA001")->SetFirmwareVersion(2, 6, 2, 28);
    // The adapter does not go to its loader, and the user closes the loader
    // dialog: the update fails.
    Adapter("QBA001")->Handle(link::Cmd_InvokeBSL,
                              [](virt::VirtualAdapter &, const virt::Request &, virt::Reply &) {});
    test::ScriptedView view;
    view.script = [](test::ScriptedView &, int) { return test::ScriptedView::Press(2); };
    EXPECT_EQ(qbxOpen("QBA001"), 0);
    EXPECT_EQ(prompt_.asked.size(), 2u);
    EXPECT_EQ(qbxOpen("QBB002"), 0x3010) << "the slot is free again";
}

TEST_F(ControllerTest, GetResponseSizes) {
    Open("QBA001");
    auto connection = api::HandleTable::Instance().Connection(handle_);
    ASSERT_TRUE(connection);
    uint8_t buffer[66];
    EXPECT_EQ(api::GetResponse(*connection, buffer, 65, -1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(api::GetResponse(*connection, buffer, 0, -1), 0);
    EXPECT_EQ(api::GetResponse(*connection, nullptr, 10, -1), 0);
}

// Everything the interface makes library-wide goes back to its state at
// load, so that no test sees what an earlier one left.
TEST_F(ControllerTest, ResetForTestsRestoresTheStateAtLoad) {
    ASSERT_EQ(qbxFindControllers(), 2);
    int h = Open("QBA001");
    ASSERT_EQ(qbxSetResponseMode(4), 1);
    ASSERT_EQ(qbxSetResponseMode(2), 1);
    ASSERT_EQ(qbxSMBUS_Control(h, 2), 0);
    CQBXClass *instance = nullptr;
    ASSERT_EQ(qbxCreateClassInstance(&instance), 1);
    Adapter("QBA001")->SendPayload(link::Cmd_UART_Read, {1, 2, 3});
    ASSERT_TRUE(test::WaitForQueued(&link::AsyncBuffers::uartRxQueue, 3));

    api::ResetForTests();

    EXPECT_EQ(qbxClose(h), ERR_INVALID_HANDLE) << "every handle closed";
    char serial[40];
    EXPECT_EQ(qbxGetSerialNumber(0, serial), ERR_PARAM_OUT_OF_RANGE) << "no listing";
    EXPECT_EQ(qbxStatus_GetControllerType(0), 0);
    EXPECT_EQ(api::FirmwareVersionNumber(), 0u);
    EXPECT_EQ(api::ResponseMode(), 1);
    EXPECT_FALSE(api::ErrorListCheck());
    EXPECT_EQ(api::TheLibrary().smbusDefaultFlags.load(), 1);
    EXPECT_EQ(api::TheLibrary().firmwareCheckSwitch.load(), 0);
    EXPECT_EQ(link::UartRxCount(), 0);
    for (CQBXClass *place : api::TheLibrary().classInstances) {
        EXPECT_EQ(place, nullptr);
    }
    platform::Ask("title", "text", platform::PromptButtons::OkCancel);
    EXPECT_TRUE(prompt_.asked.empty()) << "no prompt handler";
}

TEST_F(ControllerTest, ErrorListAndErrorCode) {
    Adapter("QBA001")->SetErrorList({-44, 0, -13});
    int h = Open("QBA001");
    int list[16];
    std::memset(list, 0x55, sizeof list);
    EXPECT_EQ(qbxGetErrorList(h, list, 16), 3);
    EXPECT_EQ(list[0], -44);
    EXPECT_EQ(list[1], 0);
    EXPECT_EQ(list[2], -13);
    EXPECT_EQ(qbxGetErrorList(h, list, 2), 2);
    EXPECT_EQ(qbxStatus_GetErrorCode(h), -44);
    auto request = Adapter("QBA001")->LastReceived(link::Cmd_GetErrorList);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload, (Bytes{0, 0, 0, 0}));

    Adapter("QBA001")->ClearReceived();
    EXPECT_EQ(qbxGetErrorList(h, list, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxGetErrorList(h, list, 17), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxGetErrorList(h, nullptr, 4), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_TRUE(Adapter("QBA001")->Received().empty());

    Adapter("QBA001")->FailCommand(link::Cmd_GetErrorList, -25);
    std::memset(list, 0x55, sizeof list);
    EXPECT_EQ(qbxGetErrorList(h, list, 4), ERR_OPERATION_FAILED);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i], 0);
    }
    EXPECT_EQ(list[4], 0x55555555) << "nothing past list_size";

    // A negative count is a negative result: a failure, the list zeroed.
    Adapter("QBA001")->ClearFaults();
    Bytes reply(17, 0);
    reply[0] = 0xFE;
    reply[1] = static_cast<uint8_t>(-44);
    Adapter("QBA001")->WithLock([&](virt::VirtualAdapter &a) {
        a.Handle(link::Cmd_GetErrorList,
                 [reply](virt::VirtualAdapter &, const virt::Request &, virt::Reply &r) { r.payload = reply; });
    });
    std::memset(list, 0x55, sizeof list);
    EXPECT_EQ(qbxGetErrorList(h, list, 4), -2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i], 0);
    }
}

TEST_F(ControllerTest, ResponseModeTwoLeavesTheReplyToTheAck) {
    int h = Open("QBA001");
    EXPECT_EQ(qbxSetResponseMode(0), 1);
    EXPECT_EQ(qbxSetResponseMode(3), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxSetResponseMode(5), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxSetResponseMode(2), 1);
    int list[16];
    Adapter("QBA001")->SetErrorList({-45});
    EXPECT_EQ(qbxGetErrorList(h, list, 16), 0);
    EXPECT_EQ(qbxSetResponseMode(1), 2);
    Adapter("QBA001")->SetErrorList({-46, -47});
    EXPECT_EQ(qbxGetErrorList(h, list, 16), 2) << "the mode-1 read gets its own reply";
    EXPECT_EQ(list[0], -46);
    EXPECT_EQ(qbxSetResponseMode(4), 1);
    EXPECT_TRUE(api::ErrorListCheck());
    EXPECT_EQ(qbxSetResponseMode(1), 1);
    EXPECT_FALSE(api::ErrorListCheck());
}

TEST_F(ControllerTest, RawDataSendsTheFirstByteAsTheCommand) {
    int h = Open("QBA001");
    const char data[5] = {0x0A, 0, 0, 0, 0};
    EXPECT_EQ(qbxSendRawData(h, data, 5), 0);
    auto request = Adapter("QBA001")->LastReceived(link::Cmd_FirmwareVersion_Read);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload, (Bytes{0x0A, 0, 0, 0, 0}));

    Adapter("QBA001")->FailCommand(0x1B, -37);
    const char led[2] = {0x1B, 1};
    EXPECT_EQ(qbxSendRawData(h, led, 2), ERR_COMMAND_BUSY) << "the adapter's error is the result";
    const char big[60] = {0x1B};
    EXPECT_EQ(qbxSendRawData(h, big, 55), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(qbxSendRawData(h, nullptr, 3), ERR_PARAM_OUT_OF_RANGE);

    // A count whose low 8 bits are 0 sends Data[0] as a command without
    // payload: the one way to send such a command.
    for (int count : {0, 256, 0x7FFFFF00}) {
        SCOPED_TRACE(count);
        Adapter("QBA001")->ClearReceived();
        std::vector<char> many(256, 0x0A);
        EXPECT_EQ(qbxSendRawData(h, many.data(), count), 0);
        auto sent = Adapter("QBA001")->Received();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].command, link::Cmd_FirmwareVersion_Read);
        EXPECT_TRUE(sent[0].payload.empty());
    }
    Adapter("QBA001")->ClearReceived();
    EXPECT_EQ(qbxSendRawData(h, nullptr, 256), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_TRUE(Adapter("QBA001")->Received().empty());
}

TEST(FortyCharacterSerial, OpensByItsFullSerialAndGivesItBackWhole) {
    test::TempHome home;
    const std::string serial(40, 'S');
    ASSERT_TRUE(virt::VirtualBus::Instance().Reset(serial + ":latency_us=0,SHORT1:latency_us=0"));
    qbxSuppressFirmwareCheck(1);
    int h = qbxOpen(serial.c_str());
    ASSERT_GT(h, 0);
    EXPECT_EQ(qbxOpen(serial.c_str()), h) << "the one handle";
    EXPECT_EQ(qbxOpen(serial.substr(0, 39).c_str()), ERR_OPEN_FAILED) << "39 characters are another serial";
    char whole[64] = {};
    EXPECT_EQ(qbxGetSerialNumberFromHandle(h, whole, 41), 0);
    EXPECT_EQ(std::string(whole), serial);
    char cut[40];
    EXPECT_EQ(qbxGetSerialNumberFromHandle(h, cut, 40), 0);
    EXPECT_EQ(std::string(cut), serial.substr(0, 39)) << "a buffer of 40 holds 39 and the terminator";
    EXPECT_EQ(qbxClose(h), 0);

    // The listing gives it whole through the extension, and qbxOpen takes
    // what it gives.
    ASSERT_EQ(qbxFindControllers(), 2);
    int index = -1;
    for (int i = 0; i < 2; ++i) {
        char listed[41] = {};
        if (qbxGetSerialNumber(i, listed) == 0 && std::string(listed) == serial.substr(0, 39)) {
            index = i;
        }
    }
    ASSERT_GE(index, 0) << "the classic export cuts it to 39";
    char full[41];
    ASSERT_EQ(qbxGetSerialNumberEx(index, full, sizeof full), 40);
    EXPECT_EQ(std::string(full), serial);
    h = qbxOpen(full);
    ASSERT_GT(h, 0);
    EXPECT_EQ(qbxClose(h), 0);

    // The refusals, each leaving an empty string where there is room.
    struct Refused {
        int index;
        int bufsize;
        int status;
    } refused[] = {
        {index, 40, ERR_BUFFER_TOO_SMALL},   {index, 1, ERR_BUFFER_TOO_SMALL}, {index, 0, ERR_PARAM_OUT_OF_RANGE},
        {index, -1, ERR_PARAM_OUT_OF_RANGE}, {2, 41, ERR_PARAM_OUT_OF_RANGE},  {-1, 41, ERR_PARAM_OUT_OF_RANGE},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(testing::Message() << "index " << r.index << " bufsize " << r.bufsize);
        std::strcpy(full, "junk");
        EXPECT_EQ(qbxGetSerialNumberEx(r.index, full, r.bufsize), r.status);
        EXPECT_STREQ(full, r.bufsize > 0 ? "" : "junk");
    }
    EXPECT_EQ(qbxGetSerialNumberEx(index, nullptr, 41), ERR_PARAM_OUT_OF_RANGE);
    char shortOne[7];
    EXPECT_EQ(qbxGetSerialNumberEx(1 - index, shortOne, sizeof shortOne), 6) << "SHORT1 and its terminator fit";
    EXPECT_STREQ(shortOne, "SHORT1");
    qbxSuppressFirmwareCheck(0);
    virt::VirtualBus::Instance().Reset("");
}

TEST_F(ControllerTest, SerialNumberFromHandle) {
    int h = Open("QBB002");
    char serial[64];
    std::strcpy(serial, "junk");
    EXPECT_EQ(qbxGetSerialNumberFromHandle(h, serial, 39), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(serial, "");
    EXPECT_EQ(GetSerialNumberFromHandle(h, serial, 40), 0);
    EXPECT_STREQ(serial, "QBB002");
    EXPECT_EQ(qbxGetSerialNumberFromHandle(0x3015, serial, 40), ERR_INVALID_HANDLE);
    wchar_t wide[40];
    EXPECT_EQ(GetSerialNumberFromHandleW(h, wide, 40), 0);
    EXPECT_STREQ(wide, L"QBB002");
    EXPECT_EQ(GetSerialNumberFromHandleW(0x3015, wide, 40), ERR_INVALID_HANDLE);
    EXPECT_STREQ(wide, L"");

    EXPECT_EQ(qbxGetSerialNumberFromHandle(h, nullptr, 40), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(GetSerialNumberFromHandle(h, nullptr, 40), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(GetSerialNumberFromHandleW(h, nullptr, 40), ERR_PARAM_OUT_OF_RANGE);
    ASSERT_GE(qbxFindControllers(), 1);
    EXPECT_EQ(qbxGetSerialNumber(0, nullptr), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxGetSerialNumberW(0, nullptr), ERR_PARAM_OUT_OF_RANGE);
}

TEST_F(ControllerTest, WideSerialNumberFromHandleTracesTheCallersLength) {
    int h = Open("QBB002");
    wchar_t wide[64];
    size_t before = test::TraceOf([] {}).size();
    std::string text = test::TraceOf([&] { EXPECT_EQ(GetSerialNumberFromHandleW(h, wide, 64), 0); }).substr(before);
    EXPECT_STREQ(wide, L"QBB002");
    EXPECT_NE(text.find(", length=64)  DEPRECATED!!!"), std::string::npos) << text;
    EXPECT_NE(text.find("qbxGetSerialNumberFromHandle(handle=0x00003010, "), std::string::npos) << text;
    EXPECT_EQ(text.find("length=40"), std::string::npos) << text;
}

TEST_F(ControllerTest, SmallExports) {
    int h = Open("QBA001");
    EXPECT_EQ(qbxReadResponse(h, nullptr, 0), ERR_UNIMPLEMENTED_FUNCTION);
    EXPECT_EQ(qbxSetReceiveTimeout(1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxSetReceiveTimeout(30), 20) << "ReadTimeout defaults to 20";
    EXPECT_EQ(qbxSetReceiveTimeout(20), 30);
    EXPECT_EQ(qbxSuppressFirmwareCheck(0), 1);
    EXPECT_EQ(qbxSuppressFirmwareCheck(1), 0);

    EXPECT_EQ(qbxCreateClassInstance(nullptr), ERR_PARAM_OUT_OF_RANGE);
    CQBXClass *instances[5] = {};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(qbxCreateClassInstance(&instances[i]), 1);
        EXPECT_NE(instances[i], nullptr);
    }
    EXPECT_EQ(qbxCreateClassInstance(&instances[4]), 0);
    EXPECT_EQ(instances[4], nullptr);
    qbxDeleteClassInstance(instances[0]);
    qbxDeleteClassInstance(reinterpret_cast<CQBXClass *>(&h));  // not ours: ignored
    EXPECT_EQ(qbxCreateClassInstance(&instances[4]), 1);
    for (int i = 1; i < 5; ++i) {
        qbxDeleteClassInstance(instances[i]);
    }
}

TEST_F(ControllerTest, LoaderAdaptersAreListedByModeTwo) {
    virt::VirtualBus::Instance().Reset("QBA001:latency_us=0,LOADER:bsl:latency_us=0");
    EXPECT_EQ(qbxFindControllersBSL(2), 1);
    char serial[40] = "x";
    EXPECT_EQ(qbxGetSerialNumber(0, serial), 0);
    EXPECT_STREQ(serial, "");
    EXPECT_EQ(qbxFindControllersBSL(0), 1);
    EXPECT_TRUE(prompt_.asked.empty()) << "normal adapters present: no question";

    // Yes loads the firmware (unattended here): the adapter comes back.
    virt::VirtualBus::Instance().Reset("LOADER:bsl:latency_us=0");
    prompt_.answer = QBX_ANSWER_YES;
    firmware::SetBslWaitMs(0);
    EXPECT_EQ(qbxFindControllersBSL(0), 1);
    ASSERT_EQ(prompt_.asked.size(), 1u);
    EXPECT_EQ(prompt_.asked[0].title, "Quobrix Firmware Update");
    EXPECT_EQ(prompt_.asked[0].buttons, QBX_PROMPT_YESNO);
}

TEST_F(ControllerTest, ResponseModeTwoStillReadsTheControllerType) {
    // Mode 2 leaves the version unread (0, "UNKNOWN"), but the type and so
    // the name in the question come from the adapter's answer.
    qbxSuppressFirmwareCheck(0);
    prompt_.answer = QBX_ANSWER_CANCEL;
    Adapter("QBA001")->SetControllerType(2);
    ASSERT_EQ(qbxSetResponseMode(2), 1);
    size_t before = test::TraceOf([] {}).size();
    std::string text = test::TraceOf([&] { EXPECT_EQ(qbxOpen("QBA001"), 0); }).substr(before);
    qbxSetResponseMode(1);
    EXPECT_NE(text.find("Firmware Version is UNKNOWN"), std::string::npos) << text;
    EXPECT_NE(text.find("Controller type is Vantorb"), std::string::npos) << text;
    ASSERT_EQ(prompt_.asked.size(), 1u);
    EXPECT_EQ(prompt_.asked[0].text.rfind("The connected Vantorb requires a firmware update to version 2.6.3.0.", 0),
              0u)
        << prompt_.asked[0].text;
    EXPECT_NE(prompt_.asked[0].text.find("Current version is: UNKNOWN"), std::string::npos);

    // Every reply of the open was consumed: a mode-1 read gets its own.
    qbxSuppressFirmwareCheck(1);
    int h = Open("QBA001");
    Adapter("QBA001")->SetErrorList({-46});
    int list[16];
    EXPECT_EQ(qbxGetErrorList(h, list, 16), 1);
    EXPECT_EQ(qbxStatus_GetControllerType(h), 2);
}

TEST_F(ControllerTest, ListingsWriteTheirElapsedTimeWhenProfiling) {
    size_t before = test::TraceOf([] {}).size();
    std::string text = test::TraceOf([] {
                           qbxEnableAPIProfiling(1);
                           qbxFindControllersBSL(2);
                           qbxFindControllersBSL(0);
                           qbxFindControllers();
                           qbxEnableAPIProfiling(0);
                       }).substr(before);
    size_t at = 0;
    for (const char *entry :
         {"qbxFindControllersBSL(mode=2)", "qbxFindControllersBSL(mode=0)", "qbxFindControllers()"}) {
        at = text.find(entry, at);
        ASSERT_NE(at, std::string::npos) << entry << "\n" << text;
        size_t elapsed = text.find("Elapsed time:", at);
        size_t next = text.find("qbxFindControllers", at + 1);
        EXPECT_LT(elapsed, next) << entry << "\n" << text;
        ++at;
    }
}

}  // namespace
