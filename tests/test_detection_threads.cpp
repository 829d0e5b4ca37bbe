// Device arrival detection: interface names, filters, the client's callback
// and window, the library's own close and open, all delivered on the
// detection thread.
#include <gtest/gtest.h>

#ifndef _WIN32
#  include <fcntl.h>
#  include <sys/ioctl.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/Detection.h"
#include "api/Handles.h"
#include "firmware/UpdateState.h"
#include "link/HidBackends.h"
#include "support/EventLog.h"
#include "support/NotificationSink.h"
#include "support/TestSystem.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"

using namespace qbx;
using namespace std::chrono_literals;

namespace {

const std::string kUsbClass = "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

std::string Name(const std::string &ids, const std::string &serial) {
    return "\\\\?\\USB#" + ids + "#" + serial + kUsbClass;
}

TEST(InterfaceName, PartsAreTakenFromTheLowerCaseName) {
    struct Case {
        std::string name;
        int vendor;
        int product;
        std::string serial;
    };
    const Case cases[] = {
        {Name("VID_2047&PID_0301", "1234ABCD"), 0x2047, 0x0301, "1234abcd"},
        {Name("VID_2047&PID_0200", "5&2A3B&0&1"), 0x2047, 0x0200, "5&2a3b&0&1"},
        {"\\\\?\\HID#VID_04D8&PID_F2BF&MI_00#7&1A#" + kUsbClass, 0x04d8, 0xf2bf, "7&1a"},
        {"\\\\?\\USB#VID_2047#QB1#x", 0, 0, ""},   // no product ID: nothing
        {"\\\\?\\USB#VID_2047&PID_03", 0, 0, ""},  // product ID cut short
        {"\\\\?\\USB#VID_2047&PID_0301#NOEND", 0x2047, 0x0301, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        api::InterfaceIds ids = api::ParseInterfaceName(c.name);
        EXPECT_EQ(ids.vendorId, c.vendor);
        EXPECT_EQ(ids.productId, c.product);
        EXPECT_EQ(ids.serialNumber, c.serial);
    }
    EXPECT_EQ(api::ParseInterfaceName(api::InterfaceName(0x2047, 0x0301, "QBT0001")).serialNumber, "qbt0001");
}

struct Report {
    int connected;
    std::string serial;
    std::thread::id thread;
};

std::mutex reportsMutex;
std::vector<Report> reports;
test::EventLog *events = nullptr;

std::vector<Report> Reports() {
    std::lock_guard lock(reportsMutex);
    return reports;
}

void QBX_CALL Record(int connected, const char *serial) {
    {
        std::lock_guard lock(reportsMutex);
        reports.push_back({connected, serial ? serial : "(null)", std::this_thread::get_id()});
    }
    events->Add(connected, 0);
}

class DetectionTest : public test::VirtualFixture {
protected:
    void SetUp() override {
        VirtualFixture::SetUp();
        // The fixture's own plug changes reach the monitor before a test
        // subscribes (a monitor kept from an earlier test of this process
        // would otherwise hand the test the fixture's arrival).
        ASSERT_TRUE(link::LibraryHotPlugMonitor().Sync(5000ms));
        {
            std::lock_guard lock(reportsMutex);
            reports.clear();
        }
        events = &events_;
    }
    void TearDown() override {
        qbxEnableDeviceDetect(0, nullptr);
        qbxEnableDeviceDetectMsg(0, 0, 0);
        qbxSetDeviceDetectVidPid(0, 0);
        firmware::SetLoaderActive(false);
        ASSERT_TRUE(api::WaitDetectionIdle(5000));
        VirtualFixture::TearDown();
    }
    // An event as the platform delivers it, handled before this returns.
    static void Deliver(const std::string &name, bool arrival) {
        api::PostDeviceChange(name, arrival);
        ASSERT_TRUE(api::WaitDetectionIdle(5000));
    }
    // The events of a virtual adapter's own unplug or replug, handled before
    // this returns.
    static void Settle() {
        ASSERT_TRUE(link::LibraryHotPlugMonitor().Sync(5000ms));
        ASSERT_TRUE(api::WaitDetectionIdle(5000));
    }

    test::EventLog events_;
};

TEST_F(DetectionTest, CallbackGetsTheFilteredEventsOnTheDetectionThread) {
    ASSERT_EQ(qbxEnableDeviceDetect(1, Record), 1);
    Deliver(Name("VID_2047&PID_0301", "1234ABCD"), true);
    Deliver(Name("VID_2047&PID_0200", "5&2A3B&0&1"), true);  // the loader, with the default filter
    Deliver(Name("VID_1234&PID_5678", "OTHER"), true);       // filtered out
    Deliver(Name("VID_2047&PID_0301", "1234ABCD"), false);
    std::vector<Report> got = Reports();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].connected, 1);
    EXPECT_EQ(got[0].serial, "1234abcd");
    EXPECT_EQ(got[1].serial, "5&2a3b&0&1");
    EXPECT_EQ(got[2].connected, 0);
    EXPECT_NE(got[0].thread, std::this_thread::get_id());

    // Filtering off: every device; 0/0: the defaults again.
    EXPECT_EQ(qbxSetDeviceDetectVidPid(-1, 0), 1);
    Deliver(Name("VID_1234&PID_5678", "OTHER"), true);
    EXPECT_EQ(qbxSetDeviceDetectVidPid(0, 0), 1);
    Deliver(Name("VID_1234&PID_5678", "OTHER"), false);
    got = Reports();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].serial, "other");

    // Another filter: only its IDs (and its loader product).
    qbxSetDeviceDetectVidPid(0x1234, 0x5678);
    Deliver(Name("VID_1234&PID_5678", "OTHER"), true);
    Deliver(Name("VID_2047&PID_0301", "QB1"), true);
    EXPECT_EQ(Reports().size(), 5u);
}

TEST_F(DetectionTest, TracesTheEventAndTheCall) {
    std::string trace = test::TraceOf([] {
        ASSERT_EQ(qbxEnableDeviceDetect(1, Record), 1);
        Deliver(Name("VID_2047&PID_0301", "1234ABCD"), true);
        EXPECT_EQ(qbxSetDeviceDetectVidPid(0x2047, 0x301), 1);
    });
    char call[64];
    std::snprintf(call, sizeof call, "Calling function at address 0x%08X.",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(&Record)));
    for (const std::string &line : {std::string("qbxEnableDeviceDetect(enable=1, pfnCallback=0x"),
                                    std::string("Device S/N 1234abcd connection detected."), std::string(call),
                                    std::string("qbxSetDeviceDetectVidPid(vid=2047, pid=0301)")}) {
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    }
}

using test::ThreadCount;
using test::ThreadsNamed;

TEST_F(DetectionTest, EnablingTwiceWatchesOnceAndDisablingKeepsTheFilter) {
    EXPECT_EQ(qbxEnableDeviceDetect(1, Record), 1);
    EXPECT_EQ(ThreadsNamed("qbx-detect"), 1);
    EXPECT_EQ(qbxEnableDeviceDetect(1, Record), 1);
    EXPECT_EQ(ThreadsNamed("qbx-detect"), 1) << "one detection thread, kept for the library's life";
    Deliver(Name("VID_2047&PID_0301", "QB1"), true);
    EXPECT_EQ(Reports().size(), 1u) << "one event, one report";

    qbxSetDeviceDetectVidPid(-1, -1);
    EXPECT_EQ(qbxEnableDeviceDetect(0, nullptr), 1);
    EXPECT_EQ(qbxEnableDeviceDetect(0, nullptr), 1);
    Deliver(Name("VID_2047&PID_0301", "QB1"), false);
    EXPECT_EQ(Reports().size(), 1u) << "disabled: nothing reported";
    EXPECT_EQ(qbxEnableDeviceDetect(1, Record), 1);
    Deliver(Name("VID_0001&PID_0002", "ANY"), true);
    EXPECT_EQ(Reports().size(), 2u) << "the filter set before disabling still holds";
}

TEST_F(DetectionTest, WindowGetsOneRecordPerEventWithoutBlockingOrSigpipe) {
    {
        test::NotificationSink window;
        ASSERT_EQ(qbxEnableDeviceDetectMsg(1, window.Window(), 0x8001), 1);
        Deliver(Name("VID_2047&PID_0301", "QB1"), true);
        Deliver(Name("VID_2047&PID_0301", "QB1"), false);
        test::Record record{};
        ASSERT_TRUE(window.Read(record));
        EXPECT_EQ(record.message, 0x8001u);
        EXPECT_EQ(record.wParam, 1);
        EXPECT_EQ(record.lParam, 0);
        ASSERT_TRUE(window.Read(record));
        EXPECT_EQ(record.message, 0x8001u);
        EXPECT_EQ(record.wParam, 0);
        EXPECT_EQ(record.lParam, 0);
        EXPECT_TRUE(window.NothingPending()) << "one record per event";

        // A client that went away: no signal ends the process, and the
        // detection thread goes on.
        window.CloseReader();
        Deliver(Name("VID_2047&PID_0301", "QB1"), true);
    }
#ifndef _WIN32
    int fds[2];
    int32_t record[6] = {};

    // A client that stopped reading: its pipe fills, and later records are
    // dropped instead of holding the detection thread.
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(qbxEnableDeviceDetectMsg(1, fds[1], 0x8001), 1);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    while (write(fds[1], record, sizeof record) > 0) {
    }
    fcntl(fds[1], F_SETFL, 0);
    Deliver(Name("VID_2047&PID_0301", "QB1"), false);
    close(fds[0]);
    close(fds[1]);
#endif
    EXPECT_TRUE(Reports().empty()) << "a window registration leaves the callback alone";
}

#ifndef _WIN32
// Once qbxEnableDeviceDetectMsg(0, ...) has returned, nothing more is written
// to the old descriptor, even by a detection thread already on its way to it
// (here ending the link of a removed adapter first): a client may close it
// and get the same number for a file.
TEST_F(DetectionTest, NothingReachesTheWindowAfterTheDisableReturns) {
    int late = 0;
    for (int round = 0; round < 100; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        int h = qbxOpen("QBT0001");
        ASSERT_GT(h, 0);
        ASSERT_EQ(qbxEnableDeviceDetectMsg(1, fds[1], 0x8001), 1);
        api::PostDeviceChange(Name("VID_2047&PID_0301", "QBT0001"), false);
        ASSERT_EQ(qbxEnableDeviceDetectMsg(0, 0, 0), 1);
        int atReturn = 0;
        ASSERT_EQ(ioctl(fds[0], FIONREAD, &atReturn), 0);
        ASSERT_TRUE(api::WaitDetectionIdle(5000));
        int later = 0;
        ASSERT_EQ(ioctl(fds[0], FIONREAD, &later), 0);
        late += later != atReturn;
        qbxClose(h);
        close(fds[0]);
        close(fds[1]);
    }
    EXPECT_EQ(late, 0) << "rounds in which a record came after the disable had returned";
}
#endif

TEST_F(DetectionTest, LoaderActiveSuppressesTheReport) {
    ASSERT_EQ(qbxEnableDeviceDetect(1, Record), 1);
    firmware::SetLoaderActive(true);
    std::string trace = test::TraceOf([] { Deliver(Name("VID_2047&PID_0200", "5&1"), true); });
    EXPECT_NE(trace.find("Device detection is suppressed."), std::string::npos);
    EXPECT_TRUE(Reports().empty());
    firmware::SetLoaderActive(false);
    Deliver(Name("VID_2047&PID_0200", "5&1"), false);
    EXPECT_EQ(Reports().size(), 1u);
}

}  // namespace

namespace {

const std::string kAdapter = Name("VID_2047&PID_0301", "QBT0001");

int HandleOf(const std::string &serial) { return api::HandleTable::Instance().FindHandleBySerial(serial); }

TEST_F(DetectionTest, WithNobodyRegisteredTheLibraryClosesAndReopensTheAdapter) {
    int handle = Open();
    ASSERT_EQ(qbxEnableDeviceDetect(1, nullptr), 1);
    Adapter()->Unplug();
    Settle();
    EXPECT_LE(HandleOf("QBT0001"), 0) << "closed by the library";
    EXPECT_EQ(qbxClose(handle), ERR_INVALID_HANDLE);

    // Back with other firmware: opened as it is, nobody is asked.
    qbxSuppressFirmwareCheck(0);
    Adapter()->SetFirmwareVersion(2, 6, 2, 28);
    std::string trace = test::TraceOf([this] {
        Adapter()->Replug();
        Settle();
    });
    int again = HandleOf("QBT0001");
    ASSERT_GT(again, 0) << "opened again under its serial number";
    EXPECT_EQ(api::HandleTable::Instance().SerialOf(again), "QBT0001");
    EXPECT_GE(qbxStatus_GetBoardRevision(again), 0);
    EXPECT_NE(trace.find("Firmware check skipped: S/N QBT0001 has firmware 2.6.2.28, 2.6.3.0 is required"),
              std::string::npos);
    EXPECT_EQ(trace.find("Quobrix Firmware Requirement"), std::string::npos);

    // An arrival of an adapter that is open already, or of one without a
    // serial number, opens nothing more.
    Deliver(kAdapter, true);
    Deliver(Name("VID_2047&PID_0200", ""), true);
    EXPECT_EQ(HandleOf("QBT0001"), again);
    for (int h = 0x3010; h <= 0x3015; ++h) {
        char serial[40];
        EXPECT_EQ(qbxGetSerialNumberFromHandle(h, serial, sizeof serial), h == again ? 0 : ERR_INVALID_HANDLE);
    }
}

TEST_F(DetectionTest, RemovedAdapterFailsUntilTheClientClosesIt) {
    int handle = Open();
    ASSERT_EQ(qbxEnableDeviceDetect(1, Record), 1);
    Adapter()->Unplug();
    Settle();
    EXPECT_EQ(qbxStatus_GetBoardRevision(handle), ERR_PORT_NOT_OPEN);
    Adapter()->Replug();
    Settle();
    EXPECT_EQ(qbxStatus_GetBoardRevision(handle), ERR_PORT_NOT_OPEN) << "the library leaves the handle to the client";
    ASSERT_EQ(Reports().size(), 2u);
    // What the client does: close, and open the serial number it was told.
    EXPECT_EQ(qbxClose(handle), 0);
    int again = qbxOpen(Reports()[1].serial.c_str());
    ASSERT_GT(again, 0);
    EXPECT_GE(qbxStatus_GetBoardRevision(again), 0);
}

std::atomic<int> calledBack{0};
std::atomic<int> callResult{1};

void QBX_CALL CloseOnRemoval(int connected, const char *serial) {
    if (!connected) {
        callResult = qbxClose(api::HandleTable::Instance().FindHandleBySerial(serial));
    }
    Record(connected, serial);
}

void QBX_CALL DisableOnFirst(int connected, const char *serial) {
    ++calledBack;
    callResult = qbxEnableDeviceDetect(0, nullptr);
    Record(connected, serial);
}

TEST_F(DetectionTest, CallbackMayCloseTheHandleOrDisableDetection) {
    Open();
    ASSERT_EQ(qbxEnableDeviceDetect(1, CloseOnRemoval), 1);
    Adapter()->Unplug();
    Settle();
    EXPECT_EQ(callResult.load(), 0);
    EXPECT_LE(HandleOf("QBT0001"), 0);

    calledBack = 0;
    callResult = -1;
    ASSERT_EQ(qbxEnableDeviceDetect(1, DisableOnFirst), 1);
    api::PostDeviceChange(kAdapter, true);
    api::PostDeviceChange(kAdapter, false);  // already queued when the first one disables
    ASSERT_TRUE(api::WaitDetectionIdle(5000));
    EXPECT_EQ(calledBack.load(), 1);
    EXPECT_EQ(callResult.load(), 1);
    // Enabling again from here works as before.
    ASSERT_EQ(qbxEnableDeviceDetect(1, Record), 1);
    Deliver(kAdapter, true);
    EXPECT_EQ(Reports().size(), 3u);
}

}  // namespace

namespace {

int LiveSlots() {
    int n = 0;
    for (int h = 0x3010; h <= 0x3015; ++h) {
        n += api::HandleTable::Instance().FindHandleSlot(h) >= 0;
    }
    return n;
}

TEST_F(DetectionTest, ThousandUnplugsOfAnOpenAdapterLeakNothing) {
    qbxSuppressDebugLogging(1);  // a thousand cycles of trace lines say nothing more
    Open();
    ASSERT_EQ(qbxEnableDeviceDetect(1, nullptr), 1);
    // One cycle first, so that everything made once is made.
    Adapter()->Unplug();
    Settle();
    Adapter()->Replug();
    Settle();
    int handles = test::OpenHandleCount();
    int threads = ThreadCount();
    int slots = LiveSlots();
    ASSERT_EQ(slots, 1);
    for (int i = 0; i < 1000; ++i) {
        Adapter()->Unplug();
        Settle();
        ASSERT_LE(HandleOf("QBT0001"), 0) << "cycle " << i;
        Adapter()->Replug();
        Settle();
        ASSERT_GT(HandleOf("QBT0001"), 0) << "cycle " << i;
    }
    EXPECT_GE(qbxStatus_GetBoardRevision(HandleOf("QBT0001")), 0);
    EXPECT_EQ(test::OpenHandleCount(), handles);
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(LiveSlots(), slots);
    qbxSuppressDebugLogging(0);
}

}  // namespace
