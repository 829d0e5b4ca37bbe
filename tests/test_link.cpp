// The connection to one adapter: sending, reply matching, receipt checks,
// timeouts and a lost link, against the virtual adapter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "link/ApiClass.h"
#include "link/Commands.h"
#include "link/Hid.h"
#include "platform/DebugOutput.h"
#include "support/TestSystem.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"
#ifndef _WIN32
#  include "support/ThreadWakeups.h"
#endif

using namespace qbx;
using namespace qbx::link;
using virt::Bytes;
using virt::Fault;
using namespace std::chrono_literals;

namespace {

class LinkTest : public test::VirtualFixture {
protected:
    // The wait for a reply that does come: a guard against a hang, long
    // enough for a machine under load.
    static constexpr int kReplyWaitMs = 5000;

    void SetUp() override {
        VirtualFixture::SetUp();
        connection_ = std::make_shared<CQBX_ApiClass>(1);
        ASSERT_EQ(connection_->Open("QBT0001"), 0);
        adapter_ = Adapter();
        adapter_->ClearReceived();
    }
    void TearDown() override {
        connection_->Close();
        connection_.reset();
        VirtualFixture::TearDown();
    }

    // Sends the firmware version request and waits for its reply.
    // waitMs 0: the wait the receive timeout gives (four times it).
    int Roundtrip(uint8_t (&buffer)[65], int size = 64, int waitMs = 0) {
        connection_->PutByte(0).PutByte(0).PutByte(0).PutByte(0);
        int rc = connection_->SendCommand(Cmd_FirmwareVersion_Read);
        if (rc < 0) {
            return rc;
        }
        return connection_->WaitResponse(buffer, size, nullptr, -1, waitMs);
    }

    std::shared_ptr<CQBX_ApiClass> connection_;
    std::shared_ptr<virt::VirtualAdapter> adapter_;
};

TEST_F(LinkTest, OpenAsksTheControllerType) {
    auto c = std::make_shared<CQBX_ApiClass>(2);
    virt::VirtualBus::Instance().Reset("QBT0002:latency_us=0:type=2");
    ASSERT_EQ(c->Open("QBT0002"), 0);
    EXPECT_EQ(c->ControllerType(), 2);
    auto request = Adapter("QBT0002")->LastReceived(Cmd_Status_GetControllerType);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(c->Open("QBT0002"), ERR_PORT_IS_OPEN);
    EXPECT_EQ(c->Close(), 0);
    EXPECT_EQ(c->Close(), ERR_PORT_NOT_OPEN);
}

TEST_F(LinkTest, OpenOfAnAbsentAdapterFails) {
    auto c = std::make_shared<CQBX_ApiClass>(2);
    EXPECT_EQ(c->Open("NOSUCH"), ERR_OPEN_FAILED);
    EXPECT_FALSE(c->IsOpen());
}

TEST_F(LinkTest, ReplyPayloadFollowsTheCommandByte) {
    uint8_t buffer[65] = {};
    int received = -1;
    connection_->PutWord(0x1234);
    ASSERT_EQ(connection_->SendCommand(Cmd_FirmwareVersion_Read), 0);
    EXPECT_EQ(adapter_->LastReceived(Cmd_FirmwareVersion_Read)->payload, (Bytes{0x12, 0x34}));
    EXPECT_EQ(connection_->WaitResponse(buffer, 64, &received, -1, 0), 5);
    EXPECT_EQ(received, 5);
    EXPECT_EQ(buffer[0], Cmd_FirmwareVersion_Read);
    EXPECT_EQ(0, std::memcmp(buffer + 1, "\x02\x06\x03\x00", 4));
}

TEST_F(LinkTest, PayloadLimitAndCommandRange) {
    uint8_t payload[55] = {};
    connection_->PutBytes(payload, 54);
    EXPECT_EQ(connection_->SendCommand(Cmd_SPI_WriteAndRead), 0);
    ASSERT_TRUE(adapter_->LastReceived(Cmd_SPI_WriteAndRead));
    EXPECT_EQ(adapter_->LastReceived(Cmd_SPI_WriteAndRead)->payload.size(), 54u);

    adapter_->ClearReceived();
    connection_->PutBytes(payload, 55);
    EXPECT_EQ(connection_->SendCommand(Cmd_SPI_WriteAndRead), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(connection_->BuilderLength(), 0u);
    EXPECT_EQ(connection_->SendCommand(128), ERR_INVALID_FUNCTION_CODE);
    EXPECT_TRUE(adapter_->Received().empty()) << "nothing may be written";
}

TEST_F(LinkTest, PutWordIsBigEndian) {
    connection_->PutWord(0x1234).PutByte(0x1FF);
    ASSERT_EQ(connection_->SendCommand(Cmd_I2C_Write), 0);
    EXPECT_EQ(adapter_->LastReceived(Cmd_I2C_Write)->payload, (Bytes{0x12, 0x34, 0xFF}));
}

TEST_F(LinkTest, SequenceRunsFrom1To255AndSkipsZero) {
    std::vector<int> sequences;
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(connection_->SendCommand(Cmd_LED_SetState), 0);
    }
    for (const virt::Request &r : adapter_->Received()) {
        sequences.push_back(r.sequence);
    }
    ASSERT_EQ(sequences.size(), 256u);
    // The open sent one packet (sequence 1) before these.
    EXPECT_EQ(sequences[0], 2);
    EXPECT_EQ(sequences[253], 255);
    EXPECT_EQ(sequences[254], 1);
    EXPECT_EQ(std::count(sequences.begin(), sequences.end(), 0), 0);
}

TEST_F(LinkTest, BufferTooSmallAndJustLargeEnough) {
    Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
    adapter_->Handle(Cmd_Power_ReadStatus,
                     [eight](virt::VirtualAdapter &, const virt::Request &, virt::Reply &r) { r.payload = eight; });
    uint8_t buffer[65] = {};
    int received = -1;
    ASSERT_EQ(connection_->SendCommand(Cmd_Power_ReadStatus), 0);
    EXPECT_EQ(connection_->WaitResponse(buffer, 7, &received, -1, 0), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(received, 0);
    ASSERT_EQ(connection_->SendCommand(Cmd_Power_ReadStatus), 0);
    EXPECT_EQ(connection_->WaitResponse(buffer, 8, &received, -1, 0), 9);
    EXPECT_EQ(buffer[8], 8);
}

TEST_F(LinkTest, FaultsReachTheCallerWithTheirStatus) {
    // A reply that comes is waited for long enough to come on a loaded
    // machine; only the dropped one runs into the short receive timeout.
    struct Case {
        const char *name;
        std::function<void()> inject;
        int status;
        int waitMs;
    } cases[] = {
        {"wrong PEC", [&] { adapter_->Inject(Fault::BadPec); }, ERR_CRC_FAILED, kReplyWaitMs},
        {"status 0xE7", [&] { adapter_->FailCommand(Cmd_FirmwareVersion_Read, static_cast<int8_t>(0xE7)); },
         ERR_OPERATION_FAILED, kReplyWaitMs},
        {"status 0xD3", [&] { adapter_->FailCommand(Cmd_FirmwareVersion_Read, static_cast<int8_t>(0xD3)); },
         ERR_I2C_DATA_NAK, kReplyWaitMs},
        {"dropped reply", [&] { adapter_->Inject(Fault::Drop); }, ERR_RECEIVE_BUFFER_EMPTY, 0},
    };
    connection_->SetTimeout(5);
    for (const Case &c : cases) {
        adapter_->ClearFaults();
        c.inject();
        uint8_t buffer[65];
        EXPECT_EQ(Roundtrip(buffer, 64, c.waitMs), c.status) << c.name;
    }
    adapter_->ClearFaults();
    uint8_t buffer[65];
    EXPECT_EQ(Roundtrip(buffer, 64, kReplyWaitMs), 5) << "a good reply after the faults";
}

TEST_F(LinkTest, BadMarkerOrLengthIsAHeaderError) {
    // The header is unreadable, so the command code cannot be trusted: the
    // error is stored under the code the packet carries.
    for (Fault fault : {Fault::BadMarker, Fault::Oversize}) {
        adapter_->Inject(fault);
        uint8_t buffer[65];
        EXPECT_EQ(Roundtrip(buffer), ERR_INVALID_PACKET_HEADER);
    }
}

TEST_F(LinkTest, LateReplyGoesToTheNextWaitUnlessANewRequestHidesIt) {
    connection_->SetTimeout(5);
    // Late by far more than the 20 ms wait, even on a loaded machine.
    adapter_->Inject(Fault::Delay, 1, 1000000);
    uint8_t buffer[65];
    EXPECT_EQ(Roundtrip(buffer), ERR_RECEIVE_BUFFER_EMPTY);
    // The late reply arrives meanwhile and is taken by a plain wait.
    EXPECT_EQ(connection_->WaitResponse(buffer, 64, nullptr, Cmd_FirmwareVersion_Read, kReplyWaitMs), 5);

    // A newer request for the same code hides a reply that is still stored.
    adapter_->SetFirmwareVersion(1, 1, 1, 1);
    ASSERT_EQ(connection_->SendCommand(Cmd_FirmwareVersion_Read), 0);
    // Replies come in order: once this one is in, the first one is stored.
    ASSERT_EQ(connection_->SendCommand(Cmd_Status_GetControllerType), 0);
    ASSERT_EQ(connection_->WaitResponse(buffer, 64, nullptr, -1, kReplyWaitMs), 2);
    adapter_->SetFirmwareVersion(9, 9, 9, 9);
    ASSERT_EQ(Roundtrip(buffer, 64, kReplyWaitMs), 5);
    EXPECT_EQ(buffer[1], 9);
}

class StaleReplyTest : public test::OpenAdapterFixture {};

TEST_F(StaleReplyTest, ALateReplyDoesNotAnswerTheNextRequestOfItsCode) {
    for (int r = 0; r < 8; ++r) {
        ASSERT_EQ(qbxI2C_RegisterWrite(handle_, 0x50, r, 0x40 + r), 0);
    }
    // Each reply comes after its caller has given up (4 x 5 ms), while the
    // next read of the same code waits.
    qbxSetReceiveTimeout(5);
    adapter_->Inject(Fault::Delay, 8, 30000);
    std::vector<int> values;
    std::string trace = test::TraceOf([&] {
        for (int r = 0; r < 8; ++r) {
            values.push_back(qbxI2C_RegisterRead(handle_, 0x50, r));
        }
    });
    for (int r = 0; r < 8; ++r) {
        EXPECT_TRUE(values[r] < 0 || values[r] == 0x40 + r) << "register " << r << " read " << values[r];
    }
    EXPECT_NE(trace.find("Orphaned packet removed: Cmd=" + std::to_string(Cmd_I2C_ReadWithAddress)),
              std::string::npos);
    adapter_->ClearFaults();
    qbxSetReceiveTimeout(100);
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 3), 0x43);
}

TEST_F(LinkTest, DuplicateReplyDoesNotAnswerTheNextRequest) {
    adapter_->Inject(Fault::Duplicate);
    uint8_t buffer[65];
    ASSERT_EQ(Roundtrip(buffer), 5);
    // Replies come in order: once this one is in, the copy has arrived too.
    ASSERT_EQ(connection_->SendCommand(Cmd_Status_GetControllerType), 0);
    ASSERT_EQ(connection_->WaitResponse(buffer, 64, nullptr, -1, 0), 2);
    adapter_->SetFirmwareVersion(7, 0, 0, 0);
    ASSERT_EQ(Roundtrip(buffer), 5);
    EXPECT_EQ(buffer[1], 7);
}

TEST_F(LinkTest, AReportTheAdapterDoesNotTakeFailsAfterTheWaitLimit) {
    connection_->SetTimeout(5);
    adapter_->StallOutput(true);
    uint8_t buffer[65];
    EXPECT_EQ(Roundtrip(buffer), ERR_TRANSMIT_FAILED);
    EXPECT_EQ(adapter_->ReceivedCount(Cmd_FirmwareVersion_Read), 0u);
    adapter_->StallOutput(false);
    EXPECT_EQ(Roundtrip(buffer, 64, kReplyWaitMs), 5);
}

// A handler registered again while the callback thread delivers the
// channel's previous event still gets the next one.
std::promise<void> *firstCallbackEntered = nullptr;
std::shared_future<void> releaseFirstCallback;
std::promise<int> *secondCallbackValue = nullptr;
void QBX_CALL FirstCallback(int, int) {
    firstCallbackEntered->set_value();
    releaseFirstCallback.wait();
}
void QBX_CALL SecondCallback(int, int value) {
    if (secondCallbackValue) {
        secondCallbackValue->set_value(value);
        secondCallbackValue = nullptr;
    }
}

TEST_F(LinkTest, AnEventAfterARegistrationDuringADeliveryIsDelivered) {
    std::promise<void> entered;
    std::promise<void> release;
    std::promise<int> second;
    firstCallbackEntered = &entered;
    releaseFirstCallback = release.get_future().share();
    secondCallbackValue = &second;
    ASSERT_EQ(connection_->RegisterEvent(1, FirstCallback, 0, 0), 0);
    adapter_->SendInterrupt(1, 10);
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    ASSERT_EQ(connection_->RegisterEvent(1, SecondCallback, 0, 0), 0);
    adapter_->SendInterrupt(1, 20);
    uint8_t buffer[65];
    ASSERT_EQ(Roundtrip(buffer), 5);  // replies come in order: the event is in
    EXPECT_EQ(connection_->QueryEvent(1, 0), 1);
    release.set_value();
    auto delivered = second.get_future();
    ASSERT_EQ(delivered.wait_for(5s), std::future_status::ready) << "the second event was lost";
    EXPECT_EQ(delivered.get(), 20);
}

TEST_F(LinkTest, SetTimeoutBounds) {
    EXPECT_EQ(connection_->SetTimeout(1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(connection_->SetTimeout(501), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(connection_->SetTimeout(2), 25);
    EXPECT_EQ(connection_->SetTimeout(500), 2);
    EXPECT_EQ(connection_->ReceiveTimeout(), 500);
}

TEST_F(LinkTest, TenBadReportsEndTheLink) {
    // Nine report-level errors are survived: four short reports, three read
    // errors, and the two replies below sent short and with another report ID.
    for (int i = 0; i < 4; ++i) {
        adapter_->InjectReport(Bytes{0x3F, 0x08, 0x54});
    }
    adapter_->InjectReadErrors(3);
    adapter_->Inject(Fault::ShortReport);
    adapter_->Inject(Fault::WrongReportId);
    uint8_t buffer[65];
    connection_->SetTimeout(5);
    EXPECT_EQ(Roundtrip(buffer), ERR_RECEIVE_BUFFER_EMPTY);
    EXPECT_EQ(Roundtrip(buffer), ERR_RECEIVE_BUFFER_EMPTY);
    // Replies come in order: once this one is in, the nine errors before it
    // were all counted, however late the two above came.
    EXPECT_EQ(Roundtrip(buffer, 64, kReplyWaitMs), 5);
    EXPECT_TRUE(connection_->IsOpen());

    adapter_->InjectReadErrors(1);  // the tenth
    for (int i = 0; i < 100 && connection_->IsOpen(); ++i) {
        connection_->WaitResponse(buffer, 64, nullptr, Cmd_Invalid, 10);
    }
    EXPECT_FALSE(connection_->IsOpen());
    EXPECT_EQ(connection_->SendCommand(Cmd_FirmwareVersion_Read), ERR_PORT_NOT_OPEN);
    EXPECT_EQ(connection_->WaitResponse(buffer, 64, nullptr, -1, 0), ERR_PORT_NOT_OPEN);
    EXPECT_EQ(connection_->Close(), ERR_PORT_NOT_OPEN);
}

TEST_F(LinkTest, EmptyReportsAreNotPacketsAndDoNotDisturbTheNextReply) {
    // An empty report has no storage at all (the sanitizer build checks
    // that nothing is copied from it).
    for (int i = 0; i < 3; ++i) {
        adapter_->InjectReport(Bytes{});
    }
    adapter_->InjectReport(Bytes{0x00});
    uint8_t buffer[65];
    EXPECT_EQ(Roundtrip(buffer), 5);
    EXPECT_TRUE(connection_->IsOpen());
}

TEST_F(LinkTest, UnplugEndsAWaitAndLaterSendsFail) {
    connection_->SetTimeout(500);
    adapter_->Inject(Fault::Drop);
    connection_->PutByte(0);
    ASSERT_EQ(connection_->SendCommand(Cmd_FirmwareVersion_Read), 0);
    adapter_->Unplug();
    uint8_t buffer[65];
    // Ten failed reads end the receiver; the wait ends with the link.
    int rc = connection_->WaitResponse(buffer, 64, nullptr, -1, 0);
    EXPECT_TRUE(rc == ERR_PORT_NOT_OPEN || rc == ERR_RECEIVE_BUFFER_EMPTY) << rc;
    for (int i = 0; i < 100 && connection_->IsOpen(); ++i) {
        connection_->WaitResponse(buffer, 64, nullptr, Cmd_Invalid, 10);
    }
    EXPECT_FALSE(connection_->IsOpen());
    EXPECT_EQ(connection_->SendCommand(Cmd_FirmwareVersion_Read), ERR_PORT_NOT_OPEN);
}

#ifndef _WIN32
// (The count of wakeups is read from /proc.)
TEST_F(LinkTest, IdleConnectionDoesNotWake) {
    // A receiver that read with the receive timeout would wake about 50 times.
    // The replies themselves are waited for with a wide limit of their own:
    // the 8 ms the short timeout would give them is too little on a loaded
    // machine.
    connection_->SetTimeout(2);
    uint8_t buffer[65];
    ASSERT_EQ(Roundtrip(buffer, 64, 5000), 5);
    long before = test::OtherThreadWakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(test::OtherThreadWakeups() - before, 2);
    // And the reads still end when a report comes.
    ASSERT_EQ(Roundtrip(buffer, 64, 5000), 5);
}
#endif

TEST_F(LinkTest, CloseIsNoReadErrorAndALostDeviceGivesItsErrorNumber) {
    test::SetEnv("QBX_DEBUG_OUTPUT", "stderr");
    platform::RereadDebugOutputChoice();
    testing::internal::CaptureStderr();
    EXPECT_EQ(connection_->Close(), 0);
    std::string closing = testing::internal::GetCapturedStderr();
    EXPECT_EQ(closing.find("GetOverlappedResult"), std::string::npos) << closing;

    ASSERT_EQ(connection_->Open("QBT0001"), 0);
    testing::internal::CaptureStderr();
    adapter_->Unplug();
    uint8_t buffer[65];
    for (int i = 0; i < 100 && connection_->IsOpen(); ++i) {
        connection_->WaitResponse(buffer, 64, nullptr, Cmd_Invalid, 10);
    }
    std::string lost = testing::internal::GetCapturedStderr();
    test::UnsetEnv("QBX_DEBUG_OUTPUT");
    platform::RereadDebugOutputChoice();
    EXPECT_NE(lost.find("hid_api: GetOverlappedResult error 19"), std::string::npos) << lost;  // ENODEV
}

// The reply text of the debugger output is made and sent only when
// QBX_DEBUG_OUTPUT names a sink; by default it goes nowhere.
TEST_F(LinkTest, TheReplyTextGoesOnlyToANamedSink) {
    struct Case {
        const char *value;  // null: not set
        bool wanted;
    };
    for (Case c : {Case{nullptr, false}, Case{"", false}, Case{"debugger", false}, Case{"stderr", true}}) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        if (c.value) {
            test::SetEnv("QBX_DEBUG_OUTPUT", c.value);
        } else {
            test::UnsetEnv("QBX_DEBUG_OUTPUT");
        }
        platform::RereadDebugOutputChoice();
        EXPECT_EQ(platform::DebugOutputWanted(), c.wanted);
        testing::internal::CaptureStderr();
        uint8_t buffer[65];
        EXPECT_EQ(Roundtrip(buffer), 5);
        std::string text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text.find("Response: "), c.wanted ? 0u : std::string::npos) << text;
    }
    test::UnsetEnv("QBX_DEBUG_OUTPUT");
    platform::RereadDebugOutputChoice();
}

TEST(HidLayer, InterfaceNumberOfAnOverlongSerialIsNone) {
    // The path of a virtual adapter carries its serial number.
    ASSERT_TRUE(virt::VirtualBus::Instance().Reset("A&mi_FFFFFFFFFFFFFFFFFFFF:latency_us=0"));
    HidDeviceEntry *list = hid_list_devices(0x2047, 0x0301);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->interfaceNumber, -1);
    hid_free_list(list);
    EXPECT_EQ(InterfaceNumberFromPath("x&mi_7fffffff"), 0x7FFFFFFF);
    EXPECT_EQ(InterfaceNumberFromPath("x&mi_80000000"), -1);
    virt::VirtualBus::Instance().Reset("");
}

TEST(HidLayer, HeldAdapterIsNotListedAndReadKeepsLateReports) {
    test::TempHome home;
    ASSERT_TRUE(virt::VirtualBus::Instance().Reset("HIDA:latency_us=0,HIDB:latency_us=0"));
    auto count = [] {
        int n = 0;
        HidDeviceEntry *list = hid_list_devices(0x2047, 0x0301);
        for (HidDeviceEntry *e = list; e; e = e->next) {
            n += e->serialNumber &&
                 (std::wcscmp(e->serialNumber, L"HIDA") == 0 || std::wcscmp(e->serialNumber, L"HIDB") == 0);
        }
        hid_free_list(list);
        return n;
    };
    EXPECT_EQ(count(), 2);
    HidDevice *device = hid_open(0x2047, 0x0301, L"HIDB");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(hid_open(0x2047, 0x0301, L"HIDB"), nullptr) << "a held adapter cannot be opened twice";

    uint8_t report[66];
    EXPECT_EQ(hid_read_timeout(device, report, sizeof report, 20), 0);
    virt::VirtualBus::Instance().Find("HIDB")->SendInterrupt(1, 2, std::chrono::milliseconds(30));
    EXPECT_EQ(hid_read_timeout(device, report, sizeof report, 5), 0);
    EXPECT_EQ(hid_read_timeout(device, report, sizeof report, 1000), 64);
    EXPECT_EQ(report[0], 0x3F);

    const uint8_t packet[10] = {0x54, 0, 2, 1, 0, 1, 0, 0x0A, 0, 0};
    EXPECT_EQ(hid_write(device, packet, sizeof packet), 64);
    EXPECT_EQ(hid_close(device), 0);
    EXPECT_EQ(count(), 2);
    virt::VirtualBus::Instance().Reset("");
}

TEST(HidLayer, LoaderHasNoSerialAndMatchesAnySerial) {
    ASSERT_TRUE(virt::VirtualBus::Instance().Reset("LOADER1:bsl:latency_us=0"));
    HidDeviceEntry *list = hid_list_devices(0x2047, 0x0200);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->serialNumber, nullptr);
    EXPECT_EQ(list->interfaceNumber, -1);
    hid_free_list(list);
    HidDevice *device = hid_open(0x2047, 0x0200, L"whatever");
    EXPECT_NE(device, nullptr);
    hid_close(device);
    EXPECT_EQ(InterfaceNumberFromPath("\\\\?\\hid#vid_2047&pid_0301&mi_0a#"), 10);
    EXPECT_EQ(InterfaceNumberFromPath("x&mi_"), -1);
    virt::VirtualBus::Instance().Reset("");
}

}  // namespace
