// The hot-plug monitor on the real hidraw path, under emulated devices: the
// udev monitor (a test bed stands in for the udev daemon) and the polling
// fallback of machines without udev. Removals carry the identity the device
// had at its arrival, when the system has none left.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "link/HidBackends.h"
#include "platform/HotPlugMonitor.h"
#include "support/HotPlugSubscriber.h"
#include "support/UmockdevBus.h"
#include "support/VirtualFixture.h"

using namespace qbx;
using namespace std::chrono_literals;
using platform::HotPlugEvent;
using platform::HotPlugMonitor;

namespace {

// Only the emulated nodes' events.
bool OnEmulatedNode(const HotPlugEvent &event) { return event.device.path.rfind("/dev/", 0) == 0; }

struct Mode {
    const char *name;
    const char *hotplug;  // QBX_HOTPLUG
    const char *source;   // what the monitor says it uses
};

class HidrawHotPlugTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        setenv("QBX_HOTPLUG", GetParam().hotplug, 1);
        setenv("QBX_HOTPLUG_POLL_MS", "20", 1);
    }
    void TearDown() override {
        unsetenv("QBX_HOTPLUG");
        unsetenv("QBX_HOTPLUG_POLL_MS");
    }
};

TEST_P(HidrawHotPlugTest, ArrivalsAndRemovalsWithTheIdentityOfTheArrival) {
    test::UmockdevBus bus;  // before the monitor, whose socket it must see
    ASSERT_TRUE(bus.Plug("HP0001:latency_us=0"));
    HotPlugMonitor monitor(link::HidBackends());
    test::HotPlugSubscriber recorder(monitor, OnEmulatedNode);
    EXPECT_NE(monitor.Sources().find(std::string("hidraw:") + GetParam().source), std::string::npos)
        << monitor.Sources();
    std::vector<platform::HidDeviceInfo> present = monitor.Present();
    ASSERT_EQ(present.size(), 1u) << "the node there before the monitor";
    EXPECT_EQ(present[0].path, bus.Node("HP0001"));
    EXPECT_EQ(present[0].serialNumber, L"HP0001");

    ASSERT_TRUE(bus.Plug("HP0LDR:bsl:latency_us=0"));
    std::string loaderNode = bus.Node("HP0LDR");
    ASSERT_EQ(recorder.WaitForCount(1).size(), 1u);  // a poll would miss a device gone before it looked
    bus.Unplug("HP0001");                            // known from the list taken at the start
    bus.Unplug("HP0LDR");                            // known from its arrival
    std::vector<HotPlugEvent> events = recorder.WaitForCount(3);
    ASSERT_EQ(events.size(), 3u);
    struct Expected {
        bool connected;
        uint16_t productId;
        const wchar_t *serial;
    } expected[] = {{true, 0x0200, L""}, {false, 0x0301, L"HP0001"}, {false, 0x0200, L""}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].connected, expected[i].connected);
        EXPECT_EQ(events[i].device.vendorId, 0x2047);
        EXPECT_EQ(events[i].device.productId, expected[i].productId);
        EXPECT_EQ(events[i].device.serialNumber, expected[i].serial);
    }
    EXPECT_EQ(events[0].device.path, loaderNode);
    EXPECT_EQ(events[1].InterfaceName(),
              "\\\\?\\USB#VID_2047&PID_0301#HP0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    EXPECT_TRUE(monitor.Present().empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, HidrawHotPlugTest,
                         ::testing::Values(Mode{"Udev", "udev", "udev"}, Mode{"Polling", "poll", "polling"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char **argv) {
    test::RunUnderUmockdev(argc, argv);
    setenv("QBX_VIRTUAL", "", 1);  // only the hidraw backend has adapters
    test::TempHome temporaryHome;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
