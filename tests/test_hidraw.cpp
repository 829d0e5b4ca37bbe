// The real hidraw backend end to end: the exported interface against emulated
// adapters on a fake bus (umockdev), whose device side is the virtual
// adapter's firmware model. No virtual backend adapters exist here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/Handles.h"
#include "link/ApiClass.h"
#include "link/AsyncBuffers.h"
#include "link/Commands.h"
#include "link/Hid.h"
#include "link/Packet.h"
#include "quobrix/quobrix.h"
#include "support/CallsDuringUnplug.h"
#include "support/EventLog.h"
#include "support/ListedSerials.h"
#include "support/UmockdevBus.h"
#include "support/VirtualFixture.h"

using namespace qbx;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

test::TempHome *home = nullptr;

// An emulated node passes each report through the umockdev preload, a
// pseudo-terminal and the model's threads: on a loaded machine a write can
// take longer than a connection's default 25 ms wait limit (it then fails
// with ERR_TRANSMIT_FAILED). The fixture's Open sets this limit on the
// connection it opens (qbxSetReceiveTimeout acts on the one opened last); a
// reply is awaited four times as long. A test of the limits sets its own.
constexpr int kEmulatedReceiveTimeoutMs = 500;

class HidrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_.reset();
        bus_ = std::make_unique<test::UmockdevBus>();
        qbxSuppressFirmwareCheck(1);
        qbxEnableDebugLogging(0);
    }
    void TearDown() override {
        for (int handle : handles_) {
            qbxClose(handle);
        }
        // A test that stopped at a failed assertion may leave an adapter
        // open: closed before its emulated node goes, as a read of a node
        // whose emulation has ended never returns (nor would the close).
        for (const std::string &serial : plugged_) {
            if (int handle = api::HandleTable::Instance().FindHandleBySerial(serial); handle > 0) {
                qbxClose(handle);
            }
        }
        bus_.reset();
        uint8_t scratch[1024];
        while (link::TakeUartData(scratch, sizeof scratch) > 0) {
        }
    }

    // Plugs an adapter; fails the test when the device cannot be made.
    std::shared_ptr<virt::VirtualAdapter> Plug(const std::string &entry) {
        auto model = bus_->Plug(entry);
        EXPECT_TRUE(model) << entry;
        plugged_.push_back(entry.substr(0, entry.find(':')));
        return model;
    }
    // Opens an adapter with the emulation's wait limit; closed at the end
    // unless the test closed it.
    int Open(const std::string &serial) {
        int handle = qbxOpen(serial.c_str());
        EXPECT_GT(handle, 0) << serial;
        if (handle > 0) {
            handles_.push_back(handle);
            qbxSetReceiveTimeout(kEmulatedReceiveTimeoutMs);
        }
        return handle;
    }
    static std::vector<std::string> Listed() { return test::ListedSerials(); }

    std::unique_ptr<test::UmockdevBus> bus_;
    std::vector<int> handles_;
    std::vector<std::string> plugged_;  // serial numbers
};

TEST_F(HidrawTest, ListsOpensBySerialAndHidesHeldAdapters) {
    Plug("HR0001");
    Plug("HR0002");
    Plug("LOADER:bsl");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"HR0001", "HR0002"}));
    EXPECT_EQ(qbxFindControllersBSL(2), 1) << "the loader device, without a serial number";

    int handle = Open("HR0002");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"HR0001"}));
    EXPECT_EQ(qbxOpen("HR0002"), handle) << "the one handle of an open adapter";
    EXPECT_LT(qbxOpen("HR0009"), 0);
    EXPECT_EQ(qbxClose(handle), 0);
    handles_.clear();
    EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(HidrawTest, FortyCharacterSerialNumber) {
    const std::string serial = "Q123456789012345678901234567890123456789";
    ASSERT_EQ(serial.size(), 40u);
    Plug(serial);
    EXPECT_EQ(qbxFindControllers(), 1);
    int handle = Open(serial);
    EXPECT_EQ(qbxOpen(serial.c_str()), handle) << "known by its whole serial number";
    EXPECT_EQ(qbxI2C_RegisterWrite(handle, 0x50, 0, 0x5A), 0);
    EXPECT_EQ(qbxI2C_RegisterRead(handle, 0x50, 0), 0x5A);
}

TEST_F(HidrawTest, EveryCommandFamilyRoundTrips) {
    Plug("HR0001");
    int h = Open("HR0001");
    struct Case {
        const char *name;
        std::function<bool()> roundTrip;
    } cases[] = {
        {"I2C",
         [h] {
             return qbxI2C_RegisterWrite(h, 0x50, 0x10, 0xAB) == 0 && qbxI2C_RegisterRead(h, 0x50, 0x10) == 0xAB;
         }},
        {"I2C no device", [h] { return qbxI2C_RegisterRead(h, 0x42, 0) == ERR_I2C_ADR_NAK; }},
        {"SMBus",
         [h] {
             return qbxSMBUS_WriteWord(h, 0x0B, 0x05, 0x1234, 0) == 0 &&
                    qbxSMBUS_ReadWord(h, 0x0B, 0x05, 0) == 0x1234;
         }},
        {"SPI",
         [h] {
             uint8_t data[4] = {1, 2, 3, 4};
             return qbxSPI_WriteAndRead(h, 4, data) == 4 && data[0] == 1 && data[3] == 4;
         }},
        {"GPIO",
         [h] {
             return qbxGPIO_SetPort(h, 2, 1) == 0 && qbxGPIO_WritePort(h, 2, 1) == 0 && qbxGPIO_ReadPort(h, 2) == 1;
         }},
        {"RFFE",
         [h] {
             return qbxRFFE_RegisterWrite(h, 0x0F, 0x1C, 0x33) == 0 && qbxRFFE_RegisterRead(h, 0x0F, 0x1C) == 0x33;
         }},
        {"KORA16 memory",
         [h] { return qbxKORA16_WordWrite(h, 0x2400, 0xBEEF) == 0 && qbxKORA16_WordRead(h, 0x2400) == 0xBEEF; }},
        {"power and LED", [h] { return qbxPower_Enable(h, 1, 0, 0) == 0 && qbxLED_SetState(h, 1, 0) == 0; }},
        {"DAC", [h] { return qbxDAC_SetValue(h, 0, 0x80) == 0; }},
        {"board",
         [h] {
             char version[8] = {};
             return qbxFirmwareVersion_Read(h, version, sizeof version) == 4 && version[0] == 2 && version[1] == 6 &&
                    version[2] == 3 && version[3] == 0;
         }},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(c.roundTrip()) << c.name;
    }
}

test::EventLog *events = nullptr;
void QBX_CALL RecordEvent(int channel, int value) { events->Add(channel, value); }

TEST_F(HidrawTest, AsynchronousPacketsReachTheBuffersAndTheCallbacks) {
    auto model = Plug("HR0001");
    int h = Open("HR0001");
    test::EventLog seen;
    events = &seen;
    ASSERT_EQ(qbxInterrupt_SetHandler(h, 1, &RecordEvent, 0, 0), 0);
    model->SendInterrupt(1, 7);
    ASSERT_TRUE(seen.WaitForCount(1));
    EXPECT_EQ(seen.Events()[0].channel, 1);
    EXPECT_EQ(seen.Events()[0].value, 7);
    EXPECT_EQ(qbxInterrupt_CheckReceived(h, 1, 0), 1);

    // UART loopback: written bytes come back as payload packets.
    ASSERT_EQ(qbxUART_Control(h, 4, 0, 0, 0, 0), 0);
    const uint8_t out[5] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(qbxUART_Write(h, 5, out), 0);
    std::string got;
    for (auto deadline = Clock::now() + 5s; got.size() < 5 && Clock::now() < deadline;) {
        uint8_t in[64];
        int n = qbxUART_Read(h, sizeof in, in);
        ASSERT_GE(n, 0);
        got.append(reinterpret_cast<char *>(in), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "hello");

    // An ADC stream of several packets.
    ASSERT_EQ(qbxADC_Acquire(h, 100, 100), 0);
    ASSERT_TRUE(
        link::WaitForBuffers(Clock::now() + 5s, [](link::AsyncBuffers &b) { return b.adcStatusRecord[3] != 0; }));
    unsigned short samples[200];
    EXPECT_EQ(qbxADC_GetData(h, 0, 200, samples), 100);

    qbxClose(h);  // the callback thread ends before seen goes away
    handles_.clear();
    events = nullptr;
}

TEST_F(HidrawTest, TwoAdaptersInParallel) {
    Plug("HR0001");
    Plug("HR0002");
    int handles[2] = {Open("HR0001"), Open("HR0002")};
    // Per adapter: each call that failed or read another value.
    std::string wrong[2];
    std::vector<std::thread> threads;
    for (int a = 0; a < 2; ++a) {
        threads.emplace_back([&, a] {
            int h = handles[a];
            for (int i = 0; i < 40; ++i) {
                int value = (a << 6) | i;
                int written = qbxI2C_RegisterWrite(h, 0x50, i, value);
                int read = written == 0 ? qbxI2C_RegisterRead(h, 0x50, i) : 0;
                if (written != 0 || read != value) {
                    wrong[a] +=
                        " register " + std::to_string(i) +
                        (written != 0 ? ": write " + std::to_string(written) : ": read " + std::to_string(read));
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong[0], "");
    EXPECT_EQ(wrong[1], "");
}

// Calls that wait when the adapter goes end with ERR_PORT_NOT_OPEN, well
// within their time limits, and later calls fail the same way.
TEST_F(HidrawTest, UnplugDuringACallAStreamAndAUartRead) {
    for (const test::CallDuringUnplug &c : test::CallsDuringUnplug(10s)) {
        SCOPED_TRACE(c.name);
        auto model = Plug("HRU001");
        int h = Open("HRU001");  // a reply is awaited for 2 s
        ASSERT_GT(h, 0);
        c.before(h);
        // The register read reaches the adapter, which keeps it unanswered.
        std::promise<void> received;
        model->WithLock([&](virt::VirtualAdapter &a) {
            a.Handle(link::Cmd_I2C_ReadWithAddress,
                     [&received](virt::VirtualAdapter &, const virt::Request &, virt::Reply &reply) {
                         reply.send = false;
                         try {
                             received.set_value();
                         } catch (const std::future_error &) {
                         }
                     });
            return 0;
        });
        auto result = std::async(std::launch::async, c.call, h);
        if (c.waitsForReply) {
            ASSERT_EQ(received.get_future().wait_for(10s), std::future_status::ready);
        }
        bus_->Unplug("HRU001");
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the call hangs";
        EXPECT_EQ(result.get(), ERR_PORT_NOT_OPEN);
        EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 0), ERR_PORT_NOT_OPEN);
        EXPECT_EQ(qbxClose(h), 0);
        bus_.reset();  // the next case on a fresh bus
        bus_ = std::make_unique<test::UmockdevBus>();
    }
}

TEST_F(HidrawTest, ReplugAndReopen) {
    Plug("HR0001");
    int h = Open("HR0001");
    ASSERT_GT(h, 0);
    ASSERT_EQ(qbxI2C_RegisterWrite(h, 0x50, 1, 0x11), 0);
    bus_->Unplug("HR0001");
    for (auto deadline = Clock::now() + 5s;
         qbxI2C_RegisterRead(h, 0x50, 1) != ERR_PORT_NOT_OPEN && Clock::now() < deadline;) {
    }
    EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 1), ERR_PORT_NOT_OPEN);
    EXPECT_EQ(Listed().size(), 0u);
    qbxClose(h);

    bus_->Replug("HR0001");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"HR0001"}));
    h = Open("HR0001");
    EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 1), 0x11) << "the adapter's memory outlives the replug";
}

// The adapter leaves the bus into its loader and comes back as the loader
// device, without a serial number.
TEST_F(HidrawTest, LoaderEntryReenumeratesAsTheLoaderDevice) {
    auto model = Plug("HR0001");
    int h = Open("HR0001");
    ASSERT_GT(h, 0);
    EXPECT_EQ(qbxInvokeBSL(h), 0);
    ASSERT_TRUE(model->WaitPlugged(true, Clock::now() + 10s));
    bus_->Settle();
    EXPECT_EQ(qbxFindControllers(), 0);
    EXPECT_EQ(qbxFindControllersBSL(2), 1);
    qbxClose(h);
}

// A device that stops taking reports: hidraw holds the write in the kernel
// (5 s). The write fails at its own limit all the same, a later one waits at
// most its limit for it and is not sent, and once the device takes reports
// again the held one goes out and writing goes on.
TEST_F(HidrawTest, AWriteTheKernelHoldsFailsAtItsLimit) {
    auto model = Plug("HR0001");
    link::HidDevice *device = link::hid_open(0x2047, 0x0301, L"HR0001");
    ASSERT_NE(device, nullptr);
    auto lastError = [&] {
        std::lock_guard lock(device->errorMutex);
        return device->lastErrorText;
    };
    link::hid_set_wait(device, 25);
    model->ClearReceived();
    bus_->StallOut("HR0001", true);
    link::PACKET command{};
    command.marker = link::kPacketMarker;
    command.type = link::PacketCmd;
    command.sequence = 1;
    command.command = link::Cmd_FirmwareVersion_Read;
    command.pec = link::PacketPec(command);
    const auto *packet = reinterpret_cast<const uint8_t *>(&command);
    const size_t size = link::kHeaderSize;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(link::hid_write(device, packet, size), -1);
    EXPECT_NE(lastError().find(L"wait limit"), std::wstring::npos);
    EXPECT_EQ(link::hid_write(device, packet, size), -1);
    EXPECT_NE(lastError().find(L"earlier report"), std::wstring::npos);
    EXPECT_LT(Clock::now() - start, 2s) << "the writes waited for the kernel";

    bus_->StallOut("HR0001", false);
    link::hid_set_wait(device, 2000);
    EXPECT_EQ(link::hid_write(device, packet, size), 64);
    uint8_t reply[64];
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(link::hid_read_timeout(device, reply, sizeof reply, 2000), 0) << "reply " << i;
    }
    EXPECT_EQ(model->Received().size(), 2u) << "the held report and the last one; the refused one is not sent";
    link::hid_close(device);
}

// Against a hung adapter every call returns at its wait limit while the
// kernel holds the first report, and the close returns at once.
TEST_F(HidrawTest, AHungAdapterDoesNotHoldCallsForTheKernelsTimeout) {
    Plug("HR0001");
    int h = Open("HR0001");
    ASSERT_GT(h, 0);
    ASSERT_EQ(qbxI2C_RegisterWrite(h, 0x50, 0, 0x5A), 0);
    qbxSetReceiveTimeout(25);  // the default again: a write waits 25 ms at the most
    bus_->StallOut("HR0001", true);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 0), ERR_TRANSMIT_FAILED);
    EXPECT_EQ(qbxGPIO_ReadPort(h, 1), ERR_TRANSMIT_FAILED);
    EXPECT_EQ(qbxClose(h), 0);
    EXPECT_LT(Clock::now() - start, 2s) << "a call or the close waited for the kernel's 5 s";
    bus_->StallOut("HR0001", false);
}

// The loader's count and open statuses: a device this process holds (a
// handle, the loader session) is counted and "already open"; one another
// program holds is counted and "in use", and is not offered for opening.
TEST_F(HidrawTest, DevicesHeldHereOrElsewhereAreCountedForTheLoader) {
    Plug("HR0001");
    Plug("LOADER:bsl");
    int h = Open("HR0001");
    EXPECT_EQ(BSL_NumOfUSBDevices(0x2047, 0x0301), 1) << "held by a handle";

    ASSERT_EQ(BSL_setFamily(3), 0);
    ASSERT_EQ(BSL_setCom(2), 0);
    ASSERT_EQ(BSL_initialize_BSL(""), 0);
    EXPECT_EQ(BSL_NumOfUSBDevices(0x2047, 0x0200), 1) << "held by the loader session";
    EXPECT_EQ(BSL_initialize_BSL(""), 3) << "the session is open already";
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0) << "and still works";
    EXPECT_EQ(BSL_close_BSL(), 0);

    // Another program's lock on the node.
    int other = ::open(bus_->Node("LOADER").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    ASSERT_GE(other, 0) << std::strerror(errno);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(BSL_NumOfUSBDevices(0x2047, 0x0200), 1) << "held by another program";
    EXPECT_EQ(BSL_initialize_BSL(""), 3) << "in use";
    EXPECT_EQ(qbxFindControllersBSL(2), 0) << "not offered for opening";
    ::close(other);
    EXPECT_EQ(BSL_initialize_BSL(""), 0) << "free again";
    EXPECT_EQ(BSL_close_BSL(), 0);
    (void)h;
}

// Whether replies carry their request's sequence number is found at open:
// only then is a late reply told from the answer.
TEST_F(HidrawTest, SequenceEchoIsFoundAtOpen) {
    for (bool echo : {true, false}) {
        SCOPED_TRACE(echo ? "echoing adapter" : "adapter without echo");
        auto model = Plug("HRS001");
        bus_->EchoSequence("HRS001", echo);
        int h = Open("HRS001");
        ASSERT_GT(h, 0);
        // The finding rides on the open's first exchange, at a connection's
        // default limits (a 25 ms write, a 100 ms reply wait), which a
        // heavily loaded machine can exceed on an emulated node.
        auto connection = api::HandleTable::Instance().Connection(h);
        ASSERT_TRUE(connection);
        ASSERT_EQ(connection->ControllerType(), 1) << "the open's first exchange went unanswered in its wait";
        ASSERT_EQ(qbxI2C_RegisterWrite(h, 0x50, 0, 0x40), 0);
        ASSERT_EQ(qbxI2C_RegisterWrite(h, 0x50, 1, 0x41), 0);
        // The adapter keeps the replies of register reads back; the test
        // sends them once both requests have arrived.
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<uint8_t> sequences;
        model->WithLock([&](virt::VirtualAdapter &a) {
            a.Handle(link::Cmd_I2C_ReadWithAddress,
                     [&](virt::VirtualAdapter &, const virt::Request &request, virt::Reply &reply) {
                         reply.send = false;
                         {
                             std::lock_guard lock(mutex);
                             sequences.push_back(request.sequence);
                         }
                         arrived.notify_all();
                     });
            return 0;
        });
        auto requests = [&](size_t count) {
            std::unique_lock lock(mutex);
            return arrived.wait_for(lock, 10s, [&] { return sequences.size() >= count; });
        };
        // The first read reaches the adapter and gives up on its reply (1 s);
        // the second is out when the first's late reply comes, then its own.
        qbxSetReceiveTimeout(250);
        EXPECT_LT(qbxI2C_RegisterRead(h, 0x50, 0), 0);
        ASSERT_TRUE(requests(1)) << "the first read did not reach the adapter";
        qbxSetReceiveTimeout(kEmulatedReceiveTimeoutMs);
        auto second = std::async(std::launch::async, [h] { return qbxI2C_RegisterRead(h, 0x50, 1); });
        ASSERT_TRUE(requests(2)) << "the second read did not reach the adapter";
        for (auto [sequence, value] : {std::pair{sequences[0], 0x40}, std::pair{sequences[1], 0x41}}) {
            model->SendPacketAt(virt::Clock::now(), link::PacketRep, link::Cmd_I2C_ReadWithAddress,
                                {static_cast<uint8_t>(value)}, sequence);
        }
        if (echo) {
            EXPECT_EQ(second.get(), 0x41);
        } else {
            EXPECT_EQ(second.get(), 0x40) << "matched by command code alone";
        }
        qbxClose(h);
        bus_.reset();
        bus_ = std::make_unique<test::UmockdevBus>();
    }
}

}  // namespace

int main(int argc, char **argv) {
    test::RunUnderUmockdev(argc, argv);
    setenv("QBX_VIRTUAL", "", 1);  // only the hidraw backend has adapters
    test::TempHome temporaryHome;
    home = &temporaryHome;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
