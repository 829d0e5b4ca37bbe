// The HID class driver backend and the device notifications on the system's
// own devices: under Wine its HID mouse and keyboard (vendor 0x845E) stand in
// for an adapter, and arrivals are sent to the watch's window as the system
// sends them.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/Detection.h"
#include "link/HidBackends.h"
#include "platform/HidBackend.h"
#include "platform/HotPlugMonitor.h"
#include "platform/windows/DeviceNotifications.h"
#include "platform/windows/Win32.h"
// After <windows.h>, with its settings.
#include <dbt.h>

#include "quobrix/quobrix.h"

using namespace qbx;
using namespace std::chrono_literals;
using platform::HidDeviceInfo;
using platform::SystemHidBackend;

namespace {

using Clock = std::chrono::steady_clock;

// Each call enumerates again through a temporary backend, so two lists can differ if a device
// comes or goes between them.
std::vector<HidDeviceInfo> Listed() { return SystemHidBackend().Enumerate(); }

// The message-only windows of the watch's class that this process has (other
// processes on the desktop may have their own).
std::vector<HWND> OwnWatchWindows() {
    std::vector<HWND> own;
    HWND window = nullptr;
    // FindWindowExW resumes after the window passed in: null starts at the first one, and a null
    // result ends the loop.
    while ((window = FindWindowExW(HWND_MESSAGE, window, L"CHiddenMsgWindow", nullptr))) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) {
            own.push_back(window);
        }
    }
    return own;
}

// The first device the system lists, opened; the test is skipped where
// there is none.
class OpenedDevice : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, so the tests use
    // connection_ without checking it for null.
    void SetUp() override {
        std::vector<HidDeviceInfo> list = Listed();
        if (list.empty()) {
            GTEST_SKIP() << "the system lists no HID device";
        }
        path_ = list.front().path;
        platform::Error error;
        // The backend is a temporary that is gone after this statement, while the connection is
        // used for the whole test and has to work without it.
        connection_ = SystemHidBackend().Open(path_, error);
        ASSERT_TRUE(connection_) << error.text;
    }

    std::string path_;
    std::unique_ptr<platform::HidConnection> connection_;
};

}  // namespace

// With no device listed the loop checks nothing and passes; the checks after it need no hardware
// and run in either case.
TEST(HidClass, ListsTheSystemsDevicesUnderTheirInterfacePaths) {
    std::vector<HidDeviceInfo> list = Listed();
    for (const HidDeviceInfo &info : list) {
        EXPECT_TRUE(SystemHidBackend().OwnsPath(info.path)) << info.path;
        // This is the HID device interface class GUID, expected here in lower case.
        EXPECT_NE(info.path.find("{4d1e55b2-f16f-11cf-88cb-001111000030}"), std::string::npos) << info.path;
        EXPECT_NE(info.vendorId, 0) << info.path;
        EXPECT_NE(info.usagePage, 0) << info.path;
    }
    EXPECT_FALSE(SystemHidBackend().OwnsPath("virtual:QBX0001"));
    platform::Error error;
    // The path is well formed but names no present device, so Open has to return null and fill in
    // both the error's number and its text.
    EXPECT_FALSE(
        SystemHidBackend().Open("\\\\?\\hid#vid_2047&pid_0301#none#{4d1e55b2-f16f-11cf-88cb-001111000030}", error));
    EXPECT_NE(error.number, 0);
    EXPECT_FALSE(error.text.empty());
}

// The steps build on each other: a read that runs into its limit, a read without one, a cancel
// from this thread, then calls made after the cancel.
TEST_F(OpenedDevice, AReadEndsAtItsLimitAndCancelEndsEveryWait) {
    uint8_t buffer[256];
    ASSERT_GT(connection_->InputReportLength(), 0u);
    Clock::time_point start = Clock::now();
    platform::Error error;
    // Read returns the number of bytes, 0 when the limit of 40 ms passes without a report, and -1
    // on an error.
    int n = connection_->Read(buffer, sizeof buffer, 40, error);
    // A device that reports unasked could end the waits below at any moment, so the timing checks
    // would prove nothing.
    if (n > 0) {
        GTEST_SKIP() << "the device sends reports of its own";
    }
    EXPECT_EQ(n, 0) << error.text;
    // The floor is 5 ms under the limit of 40, which leaves room for a wait that wakes slightly
    // early.
    EXPECT_GE(Clock::now() - start, 35ms);

    // A read without a limit, ended from another thread; the read the time
    // limit left pending is the one it waits for.
    platform::Error waited;
    // The future is declared after the buffer and the error it writes to, so it is destroyed
    // first, and its destructor waits for the read's thread before they go.
    auto reading =
        std::async(std::launch::async, [&] { return connection_->Read(buffer, sizeof buffer, -1, waited); });
    // Still waiting after 50 ms, longer than the earlier limit of 40, shows that -1 means no limit
    // and that the old limit does not end this read.
    EXPECT_EQ(reading.wait_for(50ms), std::future_status::timeout);
    connection_->Cancel();
    ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reading.get(), -1);
    EXPECT_EQ(waited.number, ECANCELED);

    // The cancel lasts: a read and a write begun after it fail with ECANCELED too, although each
    // is given a second.
    uint8_t report[64] = {0x3F};
    platform::Error read, written;
    EXPECT_EQ(connection_->Read(buffer, sizeof buffer, 1000, read), -1);
    EXPECT_EQ(read.number, ECANCELED);
    EXPECT_EQ(connection_->Write(report, sizeof report, 1000, written), -1);
    EXPECT_EQ(written.number, ECANCELED);
}

// Messages sent to the watch's window come back as events through the subscription. The callback
// may run on another thread, so the events are kept under a mutex.
TEST(DeviceNotifications, ArrivalsAndRemovalsOfInterfacesAreDeliveredWithTheirNames) {
    platform::HotPlugMonitor monitor(link::HidBackends());
    std::vector<platform::HotPlugEvent> events;
    std::mutex mutex;
    int id = monitor.Subscribe([&](const platform::HotPlugEvent &event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    });
    ASSERT_NE(id, 0);
    EXPECT_NE(monitor.Sources().find("notifications"), std::string::npos) << monitor.Sources();
    std::vector<HWND> windows = platform::DeviceNotificationWindows();
    ASSERT_EQ(windows.size(), 1u);
    HWND window = windows.front();
    // The library's own list of windows is checked against what the system finds for this process.
    EXPECT_EQ(OwnWatchWindows(), windows);

    const std::wstring guid = L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    // The ids are the hexadecimal digits after VID_ and PID_, or 0 where the name has none. The
    // interface name is expected in upper case up to the GUID, which keeps its case:
    // usb#vid_2047&pid_0200#qbl7 becomes USB#VID_2047&PID_0200#QBL7. An empty interfaceName is not
    // compared.
    struct Case {
        std::wstring name;
        uint16_t vendorId, productId;
        std::string interfaceName;
    } cases[] = {
        {L"\\\\?\\USB#VID_2047&PID_0301#1234abcd" + guid, 0x2047, 0x0301,
         "\\\\?\\USB#VID_2047&PID_0301#1234ABCD#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
        {L"\\\\?\\usb#vid_2047&pid_0200#qbl7" + guid, 0x2047, 0x0200,
         "\\\\?\\USB#VID_2047&PID_0200#QBL7#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
        {L"\\\\?\\USB#ROOT_HUB30#4&2a1b&0&0" + guid, 0, 0, ""},
    };
    for (const Case &c : cases) {
        platform::SendDeviceChange(window, true, c.name);
    }
    // Not looked at: another kind of change, another kind of record.
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    // The record is the common header alone, with no name behind it, so its type has to be looked
    // at before anything else is read.
    DEV_BROADCAST_HDR volume{sizeof volume, DBT_DEVTYP_VOLUME, 0};
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    // A removal names the interface in the case the system chooses.
    platform::SendDeviceChange(window, false, L"\\\\?\\usb#vid_2047&pid_0301#1234ABCD" + guid);
    // Sync comes before the lock below, because the callback takes the same mutex and could not
    // deliver while the test held it.
    ASSERT_TRUE(monitor.Sync(5s));

    std::lock_guard lock(mutex);
    // Three arrivals and one removal; the two messages sent between them add nothing.
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(events[i].connected);
        EXPECT_EQ(events[i].device.vendorId, cases[i].vendorId);
        EXPECT_EQ(events[i].device.productId, cases[i].productId);
        if (!cases[i].interfaceName.empty()) {
            EXPECT_EQ(events[i].InterfaceName(), cases[i].interfaceName);
        }
    }
    EXPECT_FALSE(events[3].connected);
    EXPECT_EQ(events[3].InterfaceName(), cases[0].interfaceName);
    monitor.Unsubscribe(id);
}

// The count of one inside the block shows that a window was there, so the empty lists after the
// monitor's destruction mean it was removed.
TEST(DeviceNotifications, NoWindowOutlivesItsWatch) {
    {
        platform::HotPlugMonitor monitor(link::HidBackends());
        ASSERT_NE(monitor.Subscribe([](const platform::HotPlugEvent &) {}), 0);
        ASSERT_EQ(platform::DeviceNotificationWindows().size(), 1u);
    }
    EXPECT_TRUE(platform::DeviceNotificationWindows().empty());
    EXPECT_TRUE(OwnWatchWindows().empty());
}

namespace {

// The detection callback is a plain function without a context argument, so what it receives is
// kept at namespace scope, under this mutex.
std::mutex detectedMutex;
std::vector<std::pair<int, std::string>> detected;

void QBX_CALL Detected(int connected, const char *serialNumber) {
    std::lock_guard lock(detectedMutex);
    detected.emplace_back(connected, serialNumber ? serialNumber : "");
}

}  // namespace

// The system's message, through the library's monitor, to the client.
TEST(DeviceNotifications, AnAdaptersArrivalAndRemovalReachTheDetectionCallback) {
    ASSERT_EQ(qbxEnableDeviceDetect(1, Detected), 1);
    std::vector<HWND> windows = platform::DeviceNotificationWindows();
    ASSERT_EQ(windows.size(), 1u);
    const std::wstring name = L"\\\\?\\USB#VID_2047&PID_0301#1234ABCD#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    platform::SendDeviceChange(windows.front(), true, name);
    platform::SendDeviceChange(windows.front(), false, name);
    // The waits follow the path of an event, first through the monitor and then to the client's
    // callback. The other way round, detection could look idle before the event had reached it.
    ASSERT_TRUE(link::LibraryHotPlugMonitor().Sync(5s));
    ASSERT_TRUE(api::WaitDetectionIdle(5000));
    qbxEnableDeviceDetect(0, nullptr);
    std::lock_guard lock(detectedMutex);
    // The serial number comes from the path's third part and is reported in lower case, 1234ABCD
    // as 1234abcd, with the arrival before the removal.
    std::vector<std::pair<int, std::string>> expected{{1, "1234abcd"}, {0, "1234abcd"}};
    EXPECT_EQ(detected, expected);
}
