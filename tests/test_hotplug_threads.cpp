// The hot-plug monitor with the virtual adapters: events reach every
// subscriber in order with the identity of the stay that ended, loader entry
// and restart show as removal and arrival, and the loader's notification
// descriptor gets its device-change records.
#include <gtest/gtest.h>

#ifndef _WIN32
#  include <fcntl.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "link/HidBackends.h"
#include "platform/HotPlugMonitor.h"
#include "support/HotPlugSubscriber.h"
#include "support/NotificationSink.h"
#include "support/VirtualFixture.h"

namespace qbx {
namespace {

using namespace std::chrono_literals;
using platform::HotPlugEvent;
using platform::HotPlugMonitor;
using virt::Clock;
using virt::Firmware;

// Bound for the Sync calls and the wait on the promise: a lost event makes the test fail after
// five seconds instead of hanging it.
constexpr auto kLimit = 5s;

using Subscriber = test::HotPlugSubscriber;

// Builds the predicate for Subscriber::WaitFor. The product tells the two stays of one adapter
// apart: 0x0301 while it runs its application, 0x0200 while it is in its loader. The lambda holds
// copies of both arguments, so it may outlive this call.
auto Is(bool connected, uint16_t productId) {
    return [=](const HotPlugEvent &e) { return e.connected == connected && e.device.productId == productId; };
}

class HotPlugTest : public test::VirtualFixture {
protected:
    // One adapter is on the virtual bus before a monitor starts, so it shows up in Present() and
    // not as an arrival event.
    HotPlugTest() : VirtualFixture("QBT0001:latency_us=0") {}
};

TEST_F(HotPlugTest, EverySubscriberGetsTheEventsInOrderWithTheIdentityOfTheStay) {
    HotPlugMonitor monitor(link::HidBackends());
    // Both subscribe before the first change, so each must get the same four events. Declared
    // after the monitor, they are also destroyed before it.
    Subscriber first(monitor);
    Subscriber second(monitor);
    ASSERT_GT(first.Id(), 0);
    EXPECT_NE(monitor.Sources().find("virtual:events"), std::string::npos) << monitor.Sources();
    std::vector<platform::HidDeviceInfo> present = monitor.Present();
    ASSERT_EQ(present.size(), 1u) << "listed when the monitor started";
    EXPECT_EQ(present[0].path, Adapter()->Path());

    auto adapter = Adapter();
    adapter->ReenumerateNow(Firmware::Loader, 1ms);
    // The loader's arrival has to be reported before the Unplug below ends that stay; otherwise
    // the exact count of four events could not be relied on.
    ASSERT_GE(first.WaitFor(Is(true, 0x0200)), 0);
    adapter->Unplug();
    virt::VirtualBus::Instance().Add(*virt::ParseAdapterSpec("QBT0002:latency_us=0"));
    ASSERT_TRUE(monitor.Sync(kLimit));

    std::vector<HotPlugEvent> events = first.Events();
    // This has to stop the test on a mismatch: the loop below runs over events but indexes
    // expected, which has just four entries.
    ASSERT_EQ(events.size(), 4u);
    struct Expected {
        bool connected;
        uint16_t productId;
        const wchar_t *serial;
        // Null for the loader's two entries, whose names are compared with each other after the
        // loop instead.
        const char *name;
    } expected[] = {
        {false, 0x0301, L"QBT0001", "\\\\?\\USB#VID_2047&PID_0301#QBT0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
        {true, 0x0200, L"", nullptr},
        {false, 0x0200, L"", nullptr},
        {true, 0x0301, L"QBT0002", "\\\\?\\USB#VID_2047&PID_0301#QBT0002#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
    };
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].connected, expected[i].connected);
        EXPECT_EQ(events[i].device.vendorId, 0x2047);
        EXPECT_EQ(events[i].device.productId, expected[i].productId);
        EXPECT_EQ(events[i].device.serialNumber, expected[i].serial);
        if (expected[i].name) {
            EXPECT_EQ(events[i].InterfaceName(), expected[i].name);
        }
    }
    // A loader has no serial number: an instance text of its path stands in,
    // the same at arrival and removal.
    EXPECT_EQ(events[1].InterfaceName(), events[2].InterfaceName());
    // A result of 0 means the name starts with this text; what follows the last & is left open.
    EXPECT_EQ(events[1].InterfaceName().find("\\\\?\\USB#VID_2047&PID_0200#7&"), 0u) << events[1].InterfaceName();
    EXPECT_EQ(second.Events().size(), 4u);
    for (std::thread::id thread : first.Threads()) {
        EXPECT_EQ(thread, first.Threads()[0]) << "one thread delivers";
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

TEST_F(HotPlugTest, LoaderEntryAndRestartAreSeenWithoutWaitingOnTheDevice) {
    HotPlugMonitor monitor(link::HidBackends());
    Subscriber events(monitor);
    int handle = Open();
    ASSERT_EQ(qbxInvokeBSL(handle), 0);
    qbxClose(handle);
    int arrival = events.WaitFor(Is(true, 0x0200));
    ASSERT_GE(arrival, 0);
    EXPECT_EQ(qbxFindControllersBSL(2), 1) << "listed once its arrival is seen";
    EXPECT_EQ(qbxFindControllers(), 0);

    Adapter()->ReenumerateNow(Firmware::Application, 1ms, virt::FirmwareVersion{2, 6, 3, 0});
    // The wait starts behind the loader's arrival, so only an application arrival that comes after
    // it can match.
    ASSERT_GE(events.WaitFor(Is(true, 0x0301), arrival + 1), 0);
    EXPECT_EQ(qbxFindControllersBSL(2), 0);
    EXPECT_EQ(qbxFindControllers(), 1);
}

TEST_F(HotPlugTest, ASubscriberMayUnsubscribeItselfAndNoCallFollowsAnUnsubscribe) {
    HotPlugMonitor monitor(link::HidBackends());
    std::atomic<int> selfCalls{0};
    int self = 0;
    std::mutex selfMutex;
    {
        // Held until Subscribe has returned and self is assigned. The callback takes the same
        // mutex before it reads self, so it cannot unsubscribe with the initial 0.
        std::lock_guard lock(selfMutex);
        self = monitor.Subscribe([&](const HotPlugEvent &) {
            ++selfCalls;
            std::lock_guard lock(selfMutex);
            // Called from inside the subscriber's own callback, so Unsubscribe must not wait here
            // for that callback to end: it would wait for itself.
            monitor.Unsubscribe(self);
        });
    }
    std::atomic<int> slow{0};
    // Set only after Unsubscribe(other) has returned. A callback that finds it true after its
    // sleep was still running, or was started, after that return.
    std::atomic<bool> gone{false};
    std::atomic<bool> calledAfter{false};
    std::promise<void> inside;
    int other = monitor.Subscribe([&](const HotPlugEvent &) {
        // Only the first call fulfils the promise; a second set_value would throw.
        if (++slow == 1) {
            inside.set_value();
        }
        std::this_thread::sleep_for(20ms);  // a slow subscriber, still running when Unsubscribe is called
        calledAfter = calledAfter || gone;
    });
    Adapter()->Unplug();
    // Makes sure the slow callback has been entered, so the Unsubscribe below meets a call in
    // progress and not an idle subscriber.
    ASSERT_EQ(inside.get_future().wait_for(kLimit), std::future_status::ready);
    monitor.Unsubscribe(other);
    gone = true;
    Adapter()->Replug();
    // The Replug gives a wrongly kept subscription something to deliver, and Sync lets that
    // delivery happen before the counters are read.
    ASSERT_TRUE(monitor.Sync(kLimit));
    EXPECT_EQ(selfCalls.load(), 1);
    EXPECT_EQ(slow.load(), 1);
    EXPECT_FALSE(calledAfter.load());
}

using test::Record;

TEST_F(HotPlugTest, LoaderRegistrationPostsDeviceChangeRecords) {
    test::NotificationSink window;
    EXPECT_EQ(BSL_UnRegisterUSBDeviceNotification(), 6) << "nothing registered";
#ifdef _WIN32
    EXPECT_EQ(BSL_RegisterUSBDeviceNotification(nullptr), 6);
    test::NotificationSink gone;
    gone.CloseReader();  // its window is destroyed
    EXPECT_EQ(BSL_RegisterUSBDeviceNotification(gone.Window()), 6);
#else
    EXPECT_EQ(BSL_RegisterUSBDeviceNotification(-1), 6);
    // Gives a descriptor number that was valid a moment ago and is now closed, while the sink
    // keeps its own descriptor open.
    int closed = dup(window.Window());
    close(closed);
    EXPECT_EQ(BSL_RegisterUSBDeviceNotification(closed), 6);
#endif
    ASSERT_EQ(BSL_RegisterUSBDeviceNotification(window.Window()), 0);
#ifdef _WIN32
    // Here the window is registered with the system, which sends it its own
    // device-change messages (their lParam points to the device's
    // description): for real devices only, none for the virtual adapters.
    EXPECT_EQ(BSL_UnRegisterUSBDeviceNotification(), 0);
    EXPECT_EQ(BSL_UnRegisterUSBDeviceNotification(), 6);
    GTEST_SKIP() << "the system's device-change messages come for real devices only";
#endif

    int handle = Open();
    ASSERT_EQ(qbxInvokeBSL(handle), 0);
    qbxClose(handle);
    Record record{};
    ASSERT_TRUE(window.Read(record));
    EXPECT_EQ(record.message, 0x0219u);
    EXPECT_EQ(record.wParam, 0x8004);
    // Vendor in the high 16 bits, product in the low ones: 0x2047 and 0x0301 give 0x20470301. The
    // application's removal has to come before the loader's arrival, which carries 0x20470200.
    EXPECT_EQ(record.lParam, 0x20470301);
    ASSERT_TRUE(window.Read(record));
    EXPECT_EQ(record.wParam, 0x8000);
    EXPECT_EQ(record.lParam, 0x20470200);

    EXPECT_EQ(BSL_UnRegisterUSBDeviceNotification(), 0);
    Adapter()->Unplug();
    // Lets the monitor deal with the removal first; without this, an empty descriptor could just
    // mean that the event was still on its way.
    ASSERT_TRUE(link::LibraryHotPlugMonitor().Sync(kLimit));
    EXPECT_TRUE(window.NothingPending()) << "nothing after unregistering";
    EXPECT_EQ(BSL_UnRegisterUSBDeviceNotification(), 6);
}

#ifndef _WIN32

// A client whose descriptor is full, or whose reader has gone, neither
// blocks the monitor nor ends the process; the other subscribers go on.
TEST_F(HotPlugTest, AFullOrBrokenDescriptorBlocksNothing) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    char fill[4096] = {};
    // Fills the pipe until a write fails. With O_NONBLOCK a full pipe returns -1; a blocking one
    // would hang the test here.
    while (write(fds[1], fill, sizeof fill) > 0) {
    }
    ASSERT_EQ(BSL_RegisterUSBDeviceNotification(fds[1]), 0);
    // Listens to the same monitor that serves the full descriptor, so its events show that
    // delivery goes on.
    Subscriber events(link::LibraryHotPlugMonitor());
    Adapter()->Unplug();
    Adapter()->Replug();
    ASSERT_GE(events.WaitFor(Is(true, 0x0301)), 0);

    close(fds[0]);  // the reader goes: a write now raises SIGPIPE unless kept from it
    Adapter()->Unplug();
    ASSERT_TRUE(link::LibraryHotPlugMonitor().Sync(kLimit));
    // Entries 0 and 1 are the first removal and the arrival after it; starting at 2 makes only the
    // second removal count.
    EXPECT_GE(events.WaitFor(Is(false, 0x0301), 2), 0);
    // Unregistered before fds[1] is closed, so the library is not left with a descriptor number
    // that the system may hand out again.
    EXPECT_EQ(BSL_UnRegisterUSBDeviceNotification(), 0);
    close(fds[1]);
}
#endif

}  // namespace
}  // namespace qbx
