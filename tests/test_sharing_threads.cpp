// One adapter shared by threads: a call that waits on a queue holds up no
// exchange, stream data is not lost beside a busy caller, and two requests of
// one code never swap their replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "api/Handles.h"
#include "link/ApiClass.h"
#include "link/Commands.h"
#include "quobrix/quobrix.h"
#include "support/VirtualFixture.h"

using namespace qbx;
using namespace qbx::link;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// At the virtual adapter's 1 ms USB frames, where an exchange takes about
// 2 ms, as on a real bus.
class SharingTest : public test::OpenAdapterFixture {
protected:
    SharingTest() : OpenAdapterFixture("QBT0001:latency_us=1000") {}
    void SetUp() override {
        OpenAdapterFixture::SetUp();
        for (int r = 0; r < 4; ++r) {
            ASSERT_EQ(qbxI2C_RegisterWrite(handle_, 0x50, r, 0x60 + r), 0);
        }
    }
};

// A UART read on an idle line waits 50 ms for data; register reads beside a
// thread that keeps polling go on at their own pace.
TEST_F(SharingTest, RegisterReadsBesideAnIdleUartPoller) {
    std::atomic<int> polls{0};
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        unsigned char data[16];
        while (!stop) {
            qbxUART_Read(handle_, sizeof data, data);
            ++polls;
        }
    });
    int reads = 0;
    int wrong = 0;
    auto slowest = Clock::duration::zero();
    while (polls < 6) {
        auto start = Clock::now();
        int value = qbxI2C_RegisterRead(handle_, 0x50, reads % 4);
        slowest = std::max(slowest, Clock::now() - start);
        wrong += value != 0x60 + reads % 4;
        ++reads;
    }
    stop = true;
    poller.join();
    EXPECT_EQ(wrong, 0);
    // Six polls take 300 ms: reads that waited for them would be a handful.
    EXPECT_GE(reads, 50);
    EXPECT_LT(slowest, 45ms) << "a read waited for a poll";
}

// A stream at full rate into a queue, drained by one read every 10 ms while
// three other threads read registers (and one polls the idle UART): every byte arrives.
TEST_F(SharingTest, ADrainBesideRegisterReadsLosesNoStreamData) {
    struct Stream {
        const char *name;
        uint8_t command;
        int bytesPerMs;  // the UART at 115200 baud, the ADC at 24,000 samples/s
        int (*drain)(int handle, unsigned char *data);
    };
    const Stream streams[] = {
        {"UART", Cmd_UART_Read, 12,
         [](int h, unsigned char *data) { return std::max(qbxUART_Read(h, 255, data), 0); }},
        {"ADC", Cmd_ADC_GetData, 48,
         [](int h, unsigned char *data) {
             int n = qbxADC_GetData(h, 0, 1024, reinterpret_cast<unsigned short *>(data));
             return n > 0 ? 2 * n : 0;
         }},
    };
    constexpr int kPackets = 400;
    for (const Stream &s : streams) {
        SCOPED_TRACE(s.name);
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&] {
                while (!stop) {
                    qbxI2C_RegisterRead(handle_, 0x50, 1);
                }
            });
        }
        if (s.command != Cmd_UART_Read) {
            // And one polling the idle UART, each poll a 50 ms wait.
            readers.emplace_back([&] {
                unsigned char none[16];
                while (!stop) {
                    qbxUART_Read(handle_, sizeof none, none);
                }
            });
        }
        // A packet each millisecond.
        for (int i = 0; i < kPackets; ++i) {
            virt::Bytes payload(static_cast<size_t>(s.bytesPerMs), static_cast<uint8_t>(i));
            adapter_->SendPayload(s.command, payload, std::chrono::microseconds(1000 * i));
        }
        const long total = static_cast<long>(kPackets) * s.bytesPerMs;
        long drained = 0;
        auto deadline = Clock::now() + 5s;
        auto next = Clock::now();
        static unsigned char data[2048];
        while (drained < total && Clock::now() < deadline) {
            drained += s.drain(handle_, data);
            next += 10ms;
            std::this_thread::sleep_until(next);  // the drain's period
        }
        stop = true;
        for (std::thread &reader : readers) {
            reader.join();
        }
        EXPECT_EQ(drained, total);
    }
}

// Below the exports: two threads sending requests of one code at once each
// get their own reply, whatever the order the replies come in.
TEST_F(SharingTest, TwoRequestsOfOneCodeNeverSwapTheirReplies) {
    auto connection = api::HandleTable::Instance().Connection(handle_);
    ASSERT_TRUE(connection);
    auto reads = [&](int reg) {
        int wrong = 0;
        for (int i = 0; i < 50; ++i) {
            connection->PutWord(0x50).PutByte(reg).PutByte(1);
            if (connection->SendCommand(Cmd_I2C_ReadWithAddress) != 0) {
                ++wrong;
                continue;
            }
            uint8_t reply[9];
            int n = connection->WaitResponse(reply, 8, nullptr, Cmd_I2C_ReadWithAddress, 0);
            wrong += n < 2 || reply[1] != 0x60 + reg;
        }
        return wrong;
    };
    auto first = std::async(std::launch::async, reads, 1);
    auto second = std::async(std::launch::async, reads, 2);
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), 0);
}

}  // namespace
