// The virtual adapter as a USB device with swappable firmware: loader entry
// and restart re-enumerate it with the other identity, its host sessions,
// and the device-level faults.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "link/Hid.h"
#include "support/VirtualFixture.h"

namespace qbx {
namespace {

using namespace std::chrono_literals;
using virt::Bytes;
using virt::Clock;
using virt::Firmware;

constexpr auto kLimit = 5s;

// A loader small enough to see the swap: it answers each output report with
// the report's bytes 1.. incremented; a report 3F 'R' v0 v1 v2 v3 restarts
// into the application reporting version v0.v1.v2.v3, a report 3F 'L'
// restarts into the loader.
class EchoLoader final : public virt::FirmwareBehaviour {
public:
    uint16_t ProductId() const override { return 0x0200; }
    bool HasSerialNumber() const override { return false; }
    std::wstring ProductName() const override { return L"echo loader"; }
    void OnOutputReport(virt::Device &device, const uint8_t *report, size_t length, Clock::time_point at) override {
        if (length >= 6 && report[1] == 'R') {
            device.Reenumerate(Firmware::Application, 2ms,
                               virt::FirmwareVersion{report[2], report[3], report[4], report[5]});
            return;
        }
        if (length >= 2 && report[1] == 'L') {
            device.Reenumerate(Firmware::Loader, 2ms);
            return;
        }
        Bytes answer(report, report + length);
        for (size_t i = 1; i < answer.size(); ++i) {
            ++answer[i];
        }
        device.SendReport(device.NextFrame(at), answer);
    }
    void OnStart(virt::Device &, const std::optional<virt::FirmwareVersion> &) override { ++starts; }
    int starts = 0;
};

// Records the bus's plug events.
class PlugLog {
public:
    PlugLog() {
        id_ = virt::VirtualBus::Instance().Subscribe([this](const virt::PlugEvent &event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            changed_.notify_all();
        });
    }
    ~PlugLog() { virt::VirtualBus::Instance().Unsubscribe(id_); }
    std::vector<virt::PlugEvent> WaitFor(size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kLimit, [&] { return events_.size() >= n; });
        return events_;
    }

private:
    int id_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<virt::PlugEvent> events_;
};

class VirtualDeviceTest : public test::VirtualFixture {
protected:
    // Each arrival a new device node, as after a USB reset (the default).
    VirtualDeviceTest() : VirtualFixture("QBT0001:latency_us=0") {}
    void SetUp() override {
        VirtualFixture::SetUp();
        adapter_ = Adapter();
        ASSERT_TRUE(adapter_);
        auto loader = std::make_unique<EchoLoader>();
        loader_ = loader.get();
        adapter_->Install(Firmware::Loader, std::move(loader));
    }

    // One report through the library's HID layer to the loader and its answer.
    Bytes LoaderRoundTrip(const Bytes &report) {
        link::HidDevice *device = link::hid_open(0x2047, 0x0200, nullptr);
        EXPECT_NE(device, nullptr);
        if (!device) {
            return {};
        }
        Bytes answer(64);
        platform::Error error;
        EXPECT_EQ(device->connection->Write(report.data(), report.size(), 500, error),
                  static_cast<int>(report.size()))
            << error.text;
        int n = device->connection->Read(answer.data(), answer.size(), 1000, error);
        link::hid_close(device);
        answer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return answer;
    }

    std::shared_ptr<virt::VirtualAdapter> adapter_;
    EchoLoader *loader_ = nullptr;
};

TEST_F(VirtualDeviceTest, InvokeBslSwapsToTheLoaderAndBackWithTheVersionItBooted) {
    PlugLog log;
    int handle = Open();
    ASSERT_EQ(qbxInvokeBSL(handle), 0);
    ASSERT_TRUE(adapter_->WaitPlugged(Firmware::Loader, Clock::now() + kLimit));
    qbxClose(handle);
    EXPECT_EQ(qbxFindControllersBSL(2), 1);
    EXPECT_EQ(qbxFindControllers(), 0);
    EXPECT_EQ(LoaderRoundTrip({0x3F, 0x10, 0x20}), (Bytes{0x3F, 0x11, 0x21}))
        << "the loader answers, not the application";
    EXPECT_EQ(adapter_->ReceivedCount(0x10), 0u);

    // The loader boots "its image": the application comes back reporting it.
    link::HidDevice *device = link::hid_open(0x2047, 0x0200, nullptr);
    ASSERT_NE(device, nullptr);
    Bytes restart = {0x3F, 'R', 9, 8, 7, 6};
    platform::Error error;
    EXPECT_EQ(device->connection->Write(restart.data(), restart.size(), 500, error), 6);
    ASSERT_TRUE(adapter_->WaitPlugged(Firmware::Application, Clock::now() + kLimit));
    Bytes ignored(64);
    EXPECT_EQ(device->connection->Read(ignored.data(), ignored.size(), 10, error), -1)
        << "the loader's handle is gone";
    EXPECT_EQ(error.number, ENODEV) << error.text;
    link::hid_close(device);
    EXPECT_EQ(qbxFindControllersBSL(2), 0);
    handle = Open();
    char version[4] = {};
    EXPECT_EQ(qbxFirmwareVersion_Read(handle, version, sizeof version), 4);
    EXPECT_EQ(Bytes(version, version + 4), (Bytes{9, 8, 7, 6}));

    std::vector<virt::PlugEvent> events = log.WaitFor(4);
    ASSERT_EQ(events.size(), 4u);
    struct Expected {
        bool arrived;
        uint16_t productId;
        const char *serial;
    } expected[] = {{false, 0x0301, "QBT0001"}, {true, 0x0200, ""}, {false, 0x0200, ""}, {true, 0x0301, "QBT0001"}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].arrived, expected[i].arrived);
        EXPECT_EQ(events[i].identity.productId, expected[i].productId);
        EXPECT_EQ(events[i].identity.serialNumber, expected[i].serial);
        EXPECT_EQ(events[i].identity.hasSerialNumber, expected[i].serial[0] != 0);
        EXPECT_EQ(events[i].identity.path.rfind("virtual:QBT0001/", 0), 0u) << events[i].identity.path;
    }
    // Each arrival is a new device node, as after a USB reset; a removal
    // names the node of the stay it ends.
    EXPECT_NE(events[1].identity.path, events[0].identity.path);
    EXPECT_EQ(events[2].identity.path, events[1].identity.path);
    EXPECT_NE(events[3].identity.path, events[1].identity.path);
    EXPECT_NE(events[3].identity.path, events[0].identity.path);
    EXPECT_EQ(adapter_->WithDeviceLock([&](virt::UsbDevice &) { return loader_->starts; }), 1);
}

TEST_F(VirtualDeviceTest, AnAdapterMadeInItsLoaderWaitsThere) {
    ASSERT_TRUE(virt::VirtualBus::Instance().Reset("QBL0001:bsl:latency_us=0"));
    auto adapter = Adapter("QBL0001");
    ASSERT_TRUE(adapter);
    EXPECT_TRUE(adapter->InLoader());
    EXPECT_EQ(adapter->Identity().productId, 0x0200);
    EXPECT_FALSE(adapter->Identity().hasSerialNumber);
    EXPECT_EQ(qbxFindControllersBSL(2), 1);
    EXPECT_EQ(qbxFindControllers(), 0);
}

TEST_F(VirtualDeviceTest, LoaderEntryStaysOffTheBusForTheSetDelay) {
    // Long enough that the listing below is done well inside it on a
    // loaded machine.
    ASSERT_TRUE(virt::VirtualBus::Instance().Reset("QBT0001:latency_us=0:reenumerate_ms=1500"));
    adapter_ = Adapter();
    EXPECT_EQ(adapter_->Options().reenumerateMs, 1500);
    int handle = Open();
    Clock::time_point sent = Clock::now();
    ASSERT_EQ(qbxInvokeBSL(handle), 0);
    qbxClose(handle);
    EXPECT_FALSE(adapter_->WaitPlugged(Firmware::Loader, sent + 250ms));
    EXPECT_EQ(qbxFindControllersBSL(2) + qbxFindControllers(), 0) << "off the bus meanwhile";
    ASSERT_TRUE(adapter_->WaitPlugged(Firmware::Loader, Clock::now() + kLimit));
    EXPECT_GE(Clock::now() - sent, 1500ms);
}

TEST_F(VirtualDeviceTest, AnUnplugCancelsAComebackInProgress) {
    PlugLog log;
    adapter_->ReenumerateNow(Firmware::Loader, 20ms);
    adapter_->Unplug();
    EXPECT_FALSE(adapter_->WaitPlugged(Firmware::Loader, Clock::now() + 200ms));
    EXPECT_FALSE(adapter_->Plugged());
    adapter_->Replug();
    EXPECT_TRUE(adapter_->Plugged());
    std::vector<virt::PlugEvent> events = log.WaitFor(2);
    ASSERT_EQ(events.size(), 2u) << "one removal, one arrival: the unplug while away adds none";
    EXPECT_FALSE(events[0].arrived);
    EXPECT_TRUE(events[1].arrived);
}

TEST_F(VirtualDeviceTest, DeviceFaultsApplyWhateverTheFirmware) {
    adapter_->ReenumerateNow(Firmware::Loader, 0ms);
    ASSERT_TRUE(adapter_->WaitPlugged(Firmware::Loader, Clock::now() + kLimit));
    virt::HostSession session(adapter_);
    Bytes in(64);
    auto send = [&](uint8_t value) {
        Bytes report = {0x3F, value};
        return session.Write(report.data(), report.size());
    };

    adapter_->DropInputReports(1);
    EXPECT_EQ(send(1), 2);
    EXPECT_EQ(session.Read(in.data(), in.size(), 20), 0) << "dropped";
    EXPECT_EQ(send(2), 2);
    EXPECT_EQ(session.Read(in.data(), in.size(), 1000), 2);
    EXPECT_EQ(in[1], 3);

    adapter_->CorruptInputReports(1, 1, 0xF0);
    EXPECT_EQ(send(4), 2);
    EXPECT_EQ(session.Read(in.data(), in.size(), 1000), 2);
    EXPECT_EQ(in[1], 5 ^ 0xF0);

    adapter_->RefuseOutputReports(1);
    EXPECT_EQ(send(6), -1);
    EXPECT_TRUE(session.Open()) << "a refused report leaves the device on the bus";
    EXPECT_EQ(send(7), 2);
    EXPECT_EQ(session.Read(in.data(), in.size(), 1000), 2);
    EXPECT_EQ(in[1], 8);

    adapter_->UnplugAtOutputReport(2);
    EXPECT_EQ(send(9), 2);
    EXPECT_EQ(send(10), -1);
    EXPECT_FALSE(adapter_->Plugged());
    EXPECT_EQ(session.Read(in.data(), in.size(), 1000), -1) << "the report before the unplug is lost with it";
}

TEST_F(VirtualDeviceTest, APumpDeliversAtFrameTimesAndEndsWithTheStay) {
    adapter_->SetLatencyUs(1000);
    adapter_->ReenumerateNow(Firmware::Loader, 0ms);
    ASSERT_TRUE(adapter_->WaitPlugged(Firmware::Loader, Clock::now() + kLimit));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<Clock::time_point, Bytes>> got;
    bool ended = false;
    virt::HostSession session(adapter_);
    session.Pump(
        [&](const Bytes &report) {
            std::lock_guard lock(mutex);
            got.emplace_back(Clock::now(), report);
            changed.notify_all();
        },
        [&] {
            std::lock_guard lock(mutex);
            ended = true;
            changed.notify_all();
        });
    Clock::time_point sent = Clock::now();
    Bytes report = {0x3F, 0x41};
    ASSERT_EQ(session.Write(report.data(), report.size()), 2);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kLimit, [&] { return !got.empty(); }));
        EXPECT_EQ(got[0].second, (Bytes{0x3F, 0x42}));
        // Received at the next frame, answered at the frame after.
        EXPECT_GE(got[0].first - sent, 1ms);
    }
    adapter_->Unplug();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, kLimit, [&] { return ended; }));
}

}  // namespace
}  // namespace qbx
