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
#include "link/AsyncBuffers.h"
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

// A UART read on an idle line waits 50 ms for data; a register read beside
// it does not wait for that poll. Proved by order: the poll is inside its
// wait, register reads complete, then a byte arrives on the line, and the
// poll that was waiting all along returns that byte. A poll that held the
// adapter would keep the reads until it timed out empty. On a loaded
// machine the reads may outlast the 50 ms, so a few rounds are allowed.
TEST_F(SharingTest, RegisterReadsBesideAnIdleUartPoller) {
    constexpr int kRounds = 20;
    constexpr int kReadsPerRound = 3;
    int wrong = 0;
    int pollsThatSawTheByte = 0;
    for (int round = 0; round < kRounds && pollsThatSawTheByte == 0; ++round) {
        const auto marker = static_cast<uint8_t>(0xA0 + round);
        auto poll = std::async(std::launch::async, [&] {
            unsigned char data[16] = {};
            int n = qbxUART_Read(handle_, sizeof data, data);
            return n == 1 && data[0] == marker;
        });
        // Until the poll waits, or it ended already (a loaded machine).
        auto pollWaits = [] {
            std::lock_guard lock(Buffers().mutex);
            return Buffers().waiting > 0;
        };
        while (!pollWaits() && poll.wait_for(0s) != std::future_status::ready) {
            std::this_thread::yield();
        }
        for (int i = 0; i < kReadsPerRound; ++i) {
            int reg = (round + i) % 4;
            wrong += qbxI2C_RegisterRead(handle_, 0x50, reg) != 0x60 + reg;
        }
        adapter_->SendPayload(Cmd_UART_Read, virt::Bytes{marker});
        ASSERT_EQ(poll.wait_for(10s), std::future_status::ready) << "the poll never returned";
        if (poll.get()) {
            ++pollsThatSawTheByte;
            continue;
        }
        // The poll timed out before the byte: take it, so that the next round
        // starts on an empty line.
        auto deadline = Clock::now() + 10s;
        bool taken = false;
        while (!taken && Clock::now() < deadline) {
            unsigned char data[16];
            int n = qbxUART_Read(handle_, sizeof data, data);
            taken = n > 0 && data[n - 1] == marker;
        }
        ASSERT_TRUE(taken) << "the byte of round " << round << " never arrived";
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(pollsThatSawTheByte, 1) << "every poll ended before register reads beside it were done";
}

// A stream at full rate into a queue, drained while three other threads read
// registers (and one polls the idle UART): every byte arrives. The stream
// comes in bursts that fit the queue, each drained before the next, so that
// what is proved is that the receiver loses no stream packet among the
// replies, whatever the pace of the drain on a loaded machine (the rate the
// drain keeps up with is bench_frames' and bench_uart's).
TEST_F(SharingTest, ADrainBesideRegisterReadsLosesNoStreamData) {
    struct Stream {
        const char *name;
        uint8_t command;
        StreamQueue queue;
        int bytesPerMs;  // the UART at 115200 baud, the ADC at 24,000 samples/s
        int (*drain)(int handle, unsigned char *data);
    };
    const Stream streams[] = {
        {"UART", Cmd_UART_Read, StreamQueue::Uart, 12,
         [](int h, unsigned char *data) { return std::max(qbxUART_Read(h, 255, data), 0); }},
        {"ADC", Cmd_ADC_GetData, StreamQueue::Adc, 48,
         [](int h, unsigned char *data) {
             int n = qbxADC_GetData(h, 0, 1024, reinterpret_cast<unsigned short *>(data));
             return n > 0 ? 2 * n : 0;
         }},
    };
    constexpr int kBursts = 10;
    constexpr int kPacketsPerBurst = 40;  // 480 UART bytes of 1024, 1920 ADC bytes of 4096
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
        const long burstBytes = static_cast<long>(kPacketsPerBurst) * s.bytesPerMs;
        long drained = 0;
        long wrongBytes = 0;
        static unsigned char data[2048];
        for (int burst = 0; burst < kBursts; ++burst) {
            // A packet each millisecond, each filled with its number.
            for (int i = 0; i < kPacketsPerBurst; ++i) {
                virt::Bytes payload(static_cast<size_t>(s.bytesPerMs), static_cast<uint8_t>(i));
                adapter_->SendPayload(s.command, payload, std::chrono::microseconds(1000 * i));
            }
            long inBurst = 0;
            auto deadline = Clock::now() + 20s;
            while (inBurst < burstBytes && Clock::now() < deadline) {
                link::WaitForBuffers(deadline, [&](link::AsyncBuffers &b) { return QueuedUnits(b, s.queue) > 0; });
                int n = s.drain(handle_, data);
                for (int k = 0; k < n; ++k) {
                    wrongBytes += data[k] != static_cast<uint8_t>((inBurst + k) / s.bytesPerMs);
                }
                inBurst += n;
            }
            drained += inBurst;
            if (inBurst != burstBytes) {
                break;
            }
        }
        stop = true;
        for (std::thread &reader : readers) {
            reader.join();
        }
        EXPECT_EQ(drained, burstBytes * kBursts);
        EXPECT_EQ(wrongBytes, 0);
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
