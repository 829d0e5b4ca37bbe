// The virtual adapter's timing model: one output report a frame, one input
// report a frame whatever sent it, requests carried out one after another
// in a small queue, bus time at the bus clock and flash time in the loader.
// The model's times are checked where the firmware records them; elapsed
// times only as lower bounds, which no slow machine can break.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "link/Commands.h"
#include "link/Packet.h"
#include "support/VirtualFixture.h"
#include "virtual/I2cTargets.h"
#include "virtual/RequestQueue.h"

namespace qbx {
namespace {

using namespace std::chrono_literals;
using virt::Bytes;
using virt::Clock;

// An output report carrying one command packet.
Bytes Command(uint8_t command, const Bytes &payload, uint8_t sequence = 0) {
    return virt::ApplicationFirmware::MakeReport(link::PacketCmd, command, payload, sequence, 0);
}

// The I2C read of one register of the EEPROM at 0x50.
Bytes RegisterRead(uint8_t reg) { return Command(link::Cmd_I2C_ReadWithAddress, {0x00, 0x50, reg, 1}); }

std::chrono::microseconds Since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from);
}

TEST(VirtualTimingOptions, FastAdaptersModelNoBusOrFlashTimeUnlessAsked) {
    struct Case {
        const char *entry;
        bool ok;
        bool busTime;
        bool flashTime;
        int queue;
        bool fullRom;
    };
    const Case cases[] = {
        {"A", true, true, true, 2, false},
        {"A:latency_us=0", true, false, false, 2, false},
        {"A:latency_us=0:bus_time=1", true, true, false, 2, false},
        {"A:flash_time=0:queue=1:rom_bsl=full", true, true, false, 1, true},
        {"A:erase_ms=5:mass_erase_ms=7:program_us=0", true, true, true, 2, false},
        {"A:bus_time=2", false, false, false, 0, false},
        {"A:queue=0", false, false, false, 0, false},
        {"A:rom_bsl=big", false, false, false, 0, false},
        {"A:erase_ms=-1", false, false, false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        std::string error;
        auto options = virt::ParseAdapterSpec(c.entry, &error);
        ASSERT_EQ(options.has_value(), c.ok) << error;
        if (!options) {
            EXPECT_NE(error.find("unknown option"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(options->BusTimeOn(), c.busTime);
        EXPECT_EQ(options->FlashTimeOn(), c.flashTime);
        EXPECT_EQ(options->queueDepth, c.queue);
        EXPECT_EQ(options->fullRomLoader, c.fullRom);
    }
    auto timed = virt::ParseAdapterSpec("A:erase_ms=5:mass_erase_ms=7:program_us=0");
    EXPECT_EQ(timed->segmentEraseUs, 5000);
    EXPECT_EQ(timed->massEraseUs, 7000);
    EXPECT_EQ(timed->programWordUs, 0);
    EXPECT_TRUE(virt::ParseAdapterSpec("A")->newNodes);
    EXPECT_FALSE(virt::ParseAdapterSpec("A:new_node=0")->newNodes);
}

TEST(VirtualRequestQueue, RoomComesWhenEnoughOfTheRequestsHeldAreDone) {
    const Clock::time_point t0{};
    virt::RequestQueue queue(2);
    // Carried out one after another: 3 ms, then 2 ms more, then 0.
    EXPECT_EQ(queue.Take(t0, 3ms), t0 + 3ms);
    EXPECT_EQ(queue.Take(t0 + 1ms, 2ms), t0 + 5ms);
    EXPECT_EQ(queue.Take(t0 + 1ms, 0ms), t0 + 5ms);
    struct Case {
        Clock::time_point now;
        int incoming;
        Clock::time_point room;
    };
    const Case cases[] = {
        {t0 + 1ms, 0, t0 + 5ms},                  // three held in a queue of two
        {t0 + 3ms, 0, t0 + 5ms},                  // the first done, two still held: room once the next is done
        {t0 + 5ms, 0, t0 + 5ms},                  // all done
        {t0 + 5ms, 1, t0 + 5ms},                  // one on its way: room for one more
        {t0 + 5ms, 2, Clock::time_point::max()},  // two on their way: only a delivery makes room
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Since(t0, c.now).count());
        EXPECT_EQ(queue.RoomAt(c.now, c.incoming), c.room);
    }
}

class VirtualTiming : public test::VirtualFixture {
protected:
    explicit VirtualTiming(std::string adapters = "TM0001") : VirtualFixture(std::move(adapters)) {}
    void SetUp() override {
        VirtualFixture::SetUp();
        adapter_ = Adapter("TM0001");
        ASSERT_TRUE(adapter_);
    }
    // The times the application received its commands at.
    std::vector<Clock::time_point> ReceivedTimes() const {
        std::vector<Clock::time_point> times;
        for (const virt::Request &request : adapter_->Received()) {
            times.push_back(request.time);
        }
        return times;
    }
    // Reads count input reports from the session; the times they were read.
    static std::vector<Clock::time_point> ReadReports(virt::HostSession &session, int count) {
        std::vector<Clock::time_point> times;
        uint8_t buffer[64];
        for (int i = 0; i < count; ++i) {
            if (session.Read(buffer, sizeof buffer, 1000) <= 0) {
                break;
            }
            times.push_back(Clock::now());
        }
        return times;
    }
    std::shared_ptr<virt::VirtualAdapter> adapter_;
};

TEST_F(VirtualTiming, OutputReportsTakeOneFrameEachAndAWriteWaitsForIt) {
    virt::HostSession session(adapter_);
    const int writes = 12;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < writes; ++i) {
        Bytes report = Command(link::Cmd_FirmwareVersion_Read, {}, static_cast<uint8_t>(i));
        ASSERT_EQ(session.Write(report.data(), report.size(), 1000), static_cast<int>(report.size()));
    }
    // Each write returned once its frame had come.
    EXPECT_GE(Since(start, Clock::now()), (writes - 1) * 1ms);
    std::vector<Clock::time_point> times = ReceivedTimes();
    ASSERT_EQ(times.size(), static_cast<size_t>(writes));
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(Since(Clock::time_point{}, times[i]).count() % 1000, 0) << "frame start, report " << i;
        if (i > 0) {
            EXPECT_GE(Since(times[i - 1], times[i]), 1ms) << "report " << i;
        }
    }
}

TEST_F(VirtualTiming, WritersOfTwoThreadsNeverShareAFrame) {
    virt::HostSession session(adapter_);
    auto writer = [&](uint8_t first) {
        for (uint8_t i = 0; i < 8; ++i) {
            Bytes report = Command(link::Cmd_FirmwareVersion_Read, {}, static_cast<uint8_t>(first + i));
            EXPECT_GT(session.Write(report.data(), report.size(), 1000), 0);
        }
    };
    std::thread other(writer, 0x80);
    writer(0x00);
    other.join();
    std::vector<Clock::time_point> times = ReceivedTimes();
    ASSERT_EQ(times.size(), 16u);
    std::sort(times.begin(), times.end());
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(Since(times[i - 1], times[i]), 1ms) << "report " << i;
    }
}

TEST_F(VirtualTiming, ReplyPayloadAndInterruptShareOneInputReportAFrame) {
    // Five packets due in the next frame, then a command whose reply falls
    // due in the frame after: six frames from the next one on. Packets sent
    // in order keep their order with the reply; a stream's packets, which
    // the firmware sends whenever the link is free, let the reply go first.
    struct Case {
        bool stream;
        int earliestReply;
        int latestReply;
    };
    for (Case c : {Case{false, 5, 5}, Case{true, 1, 2}}) {
        SCOPED_TRACE(c.stream ? "stream" : "in order");
        virt::HostSession session(adapter_);
        Clock::time_point start = Clock::now();
        for (int i = 0; i < 4; ++i) {
            Bytes payload = {static_cast<uint8_t>('a' + i)};
            if (c.stream) {
                adapter_->WithLock([&](virt::VirtualAdapter &a) {
                    a.Emit(a.NextFrame(start), link::PacketPld, link::Cmd_UART_Read, payload);
                });
            } else {
                adapter_->SendPayload(link::Cmd_UART_Read, payload);
            }
        }
        adapter_->SendInterrupt(1, 1);
        Bytes report = Command(link::Cmd_FirmwareVersion_Read, {});
        ASSERT_GT(session.Write(report.data(), report.size(), 1000), 0);
        std::vector<Clock::time_point> times;
        int replyAt = -1;
        uint8_t buffer[64];
        for (int i = 0; i < 6 && session.Read(buffer, sizeof buffer, 1000) > 0; ++i) {
            times.push_back(Clock::now());
            if (buffer[5] == link::PacketRep) {  // the packet's type, after the report ID and its length
                replyAt = i;
            }
        }
        ASSERT_EQ(times.size(), 6u);
        EXPECT_GE(Since(start, times.back()), 5ms);
        EXPECT_GE(replyAt, c.earliestReply);
        EXPECT_LE(replyAt, c.latestReply);
    }
}

class VirtualQueue : public VirtualTiming {
protected:
    VirtualQueue() : VirtualTiming("TM0001:queue=1,TM0002:queue=2") {}
};

TEST_F(VirtualQueue, AFullQueueHoldsTheNextWriteUntilTheWorkBeforeItIsDone) {
    struct Case {
        const char *serial;
        std::chrono::microseconds minimumGap;  // between the two requests' frames
    };
    for (Case c : {Case{"TM0001", 5000us}, Case{"TM0002", 1000us}}) {
        SCOPED_TRACE(c.serial);
        auto adapter = Adapter(c.serial);
        virt::SetI2cStretch(*adapter, 0x50, 5ms);
        virt::HostSession session(adapter);
        Clock::time_point start = Clock::now();
        for (uint8_t reg : {0x00, 0x01}) {
            Bytes report = RegisterRead(reg);
            ASSERT_GT(session.Write(report.data(), report.size(), 1000), 0);
        }
        std::vector<Clock::time_point> replies = ReadReports(session, 2);
        ASSERT_EQ(replies.size(), 2u);
        std::vector<virt::Request> received = adapter->Received();
        ASSERT_EQ(received.size(), 2u);
        Clock::time_point first = received[0].time;
        EXPECT_GE(Since(first, received[1].time), c.minimumGap);
        // Carried out one after another: the second reply waits for both
        // transfers whatever the queue.
        EXPECT_GE(Since(start, replies[1]), 10ms);
    }
}

class VirtualBusTime : public test::OpenAdapterFixture {
protected:
    VirtualBusTime() : OpenAdapterFixture("QBT0001") {}
};

TEST_F(VirtualBusTime, ATransferTakesItsBitsAtTheBusClock) {
    ASSERT_EQ(qbxI2C_RegisterWrite(handle_, 0x50, 0x10, 0x5A), 0);
    // 10 kHz: address, register, address, data: 39 bit times, 3.9 ms.
    ASSERT_EQ(qbxI2C_Control(handle_, 3, 7, 1), 0);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 0x10), 0x5A);
    EXPECT_GE(Since(start, Clock::now()), 3900us);
    // SPI at 8 MHz / 8000: 1 kHz, 8 ms a byte.
    ASSERT_EQ(qbxSPI_Control(handle_, 0, 0, 0, 8, 0, 0, 8000 >> 8, 8000 & 0xFF), 0);
    uint8_t data[2] = {0x12, 0x34};
    start = Clock::now();
    EXPECT_EQ(qbxSPI_WriteAndRead(handle_, 2, data), 2);
    EXPECT_GE(Since(start, Clock::now()), 16ms);
}

class VirtualFlashTime : public test::VirtualFixture {
protected:
    VirtualFlashTime() : VirtualFixture("TL0001:bsl:rom_bsl=full") {}
    void TearDown() override {
        BSL_close_BSL();
        VirtualFixture::TearDown();
    }
};

TEST_F(VirtualFlashTime, TheLoaderAnswersAfterItsFlashWork) {
    ASSERT_EQ(BSL_setFamily(3), 0);
    ASSERT_EQ(BSL_setCom(2), 0);
    ASSERT_EQ(BSL_initialize_BSL(""), 0);
    ASSERT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
    struct Case {
        const char *what;
        std::function<int()> command;
        std::chrono::microseconds work;
    };
    const Case cases[] = {
        {"mass erase", [] { return BSL_massErase(); }, 25ms},
        {"segment erase", [] { return BSL_eraseSegment(0x4400); }, 12ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Clock::time_point start = Clock::now();
        EXPECT_EQ(c.command(), 0);
        EXPECT_GE(Since(start, Clock::now()), c.work);
    }
    // 48 bytes programmed: 24 words of 40 us before the write's status.
    char image[] =
        "@4400\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n"
        "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F \n"
        "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F \nq\n";
    Clock::time_point start = Clock::now();
    EXPECT_EQ(BSL_RX_TXT(image, 0), 0);
    EXPECT_GE(Since(start, Clock::now()), 960us);
}

}  // namespace
}  // namespace qbx
