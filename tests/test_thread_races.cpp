// Opens, closes and callbacks racing each other on one adapter, and a client
// that ends while its adapters stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "api/Handles.h"
#include "support/ClientProcess.h"
#include "support/TestSystem.h"
#include "support/VirtualFixture.h"
#include "virtual/SpiUartTargets.h"

using namespace qbx;

namespace {

class RaceTest : public test::VirtualFixture {
protected:
    RaceTest() : VirtualFixture("RC0001:latency_us=0") {}
};

TEST_F(RaceTest, ThreadsOpeningOneAdapterAtOnceAllGetItsOneHandle) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> go{false};
        std::vector<int> handles(16);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < handles.size(); ++t) {
            threads.emplace_back([&, t] {
                while (!go) {
                    std::this_thread::yield();
                }
                handles[t] = qbxOpen("RC0001");
            });
        }
        go = true;
        for (std::thread &thread : threads) {
            thread.join();
        }
        std::set<int> distinct(handles.begin(), handles.end());
        ASSERT_EQ(distinct.size(), 1u) << "first " << handles[0] << ", last " << handles.back();
        ASSERT_GT(*distinct.begin(), 0);
        EXPECT_EQ(qbxClose(*distinct.begin()), 0);
        for (int h = 0x3010; h <= 0x3015; ++h) {
            EXPECT_EQ(qbxClose(h), ERR_INVALID_HANDLE) << "a second handle " << h;
        }
    }
}

// Keeps the callback thread busy until an open has started, and a little
// longer, so that a close of the adapter is still running when the open comes.
std::atomic<bool> insideCallback{false};
std::atomic<bool> openStarted{false};

void QBX_CALL HoldingCallback(int, int) {
    insideCallback = true;
    while (!openStarted) {
        std::this_thread::yield();
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
}

TEST_F(RaceTest, AnOpenDuringACloseWaitsForItAndOpens) {
    auto adapter = Adapter("RC0001");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        insideCallback = false;
        openStarted = false;
        int h = Open("RC0001");
        ASSERT_EQ(qbxInterrupt_SetHandler(h, 0, HoldingCallback, 0, 0), 0);
        adapter->SendInterrupt(0, 1);
        while (!insideCallback) {
            std::this_thread::yield();
        }
        int closed = 1;
        std::thread closer([&] { closed = qbxClose(h); });  // waits for the callback to return
        while (api::HandleTable::Instance().FindHandleSlot(h) >= 0) {
            std::this_thread::yield();
        }
        openStarted = true;
        int opened = qbxOpen("RC0001");
        closer.join();
        EXPECT_EQ(closed, 0);
        EXPECT_GT(opened, 0);
        qbxClose(opened);
    }
}

int evmHandle = 0;
std::atomic<bool> exportDone{false};

// On the callback thread: an export on the adapter.
void QBX_CALL ExportingCallback(int, int) {
    insideCallback = true;
    char version[16];
    qbxFirmwareVersion_Read(evmHandle, version, sizeof version);
    exportDone = true;
}

// Run by qbxStatus_EVMDetect(h, 9) on the calling thread: while the callback
// thread is inside its callback's export, the handle is closed.
void QBX_CALL ClosingEvmCallback(int, int) {
    auto adapter = virt::VirtualBus::Instance().Find("RC0001");
    adapter->SendInterrupt(0, 1);
    while (!insideCallback) {
        std::this_thread::yield();
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    qbxClose(evmHandle);
}

// A deadlock is ended by the alarm, which fails the client.
QBX_CLIENT_SCENARIO(CloseFromEvmTestCallback) {
    test::EndProcessAfter(20);
    qbxSuppressFirmwareCheck(1);
    for (int round = 0; round < 3; ++round) {
        insideCallback = false;
        exportDone = false;
        evmHandle = qbxOpen("RC0001");
        ASSERT_GT(evmHandle, 0);
        ASSERT_GE(qbxStatus_EVMDetect(evmHandle, 1, ClosingEvmCallback), 0);
        ASSERT_EQ(qbxInterrupt_SetHandler(evmHandle, 0, ExportingCallback, 0, 0), 0);
        EXPECT_EQ(qbxStatus_EVMDetect(evmHandle, 9, nullptr), 0);
        EXPECT_EQ(qbxClose(evmHandle), ERR_INVALID_HANDLE) << "closed by the callback";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!exportDone && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(exportDone);
    }
}

TEST(EvmTestCallback, ClosesTheHandleWhileTheCallbackThreadCallsAnExportOnIt) {
    test::TempHome home;
    EXPECT_EQ(test::RunClient(home.Path(), "EvmClient", "CloseFromEvmTestCallback",
                              {{"QBX_VIRTUAL", "RC0001:latency_us=0"}}),
              0);
}

QBX_CLIENT_SCENARIO(EndsWhileStreaming) {
    qbxSuppressFirmwareCheck(1);
    for (const char *serial : {"ST0001", "ST0002"}) {
        int h = qbxOpen(serial);
        ASSERT_GT(h, 0);
        auto adapter = virt::VirtualBus::Instance().Find(serial);
        ASSERT_TRUE(adapter);
        // Far more than the queues hold, at the link's full rate, so the
        // receivers are still writing while the process ends.
        virt::StreamUart(*adapter, virt::Bytes(200000, 0x55));
        ASSERT_EQ(qbxADC_Acquire(h, 1, 60000), 0);
    }
    // The queues are emptied, so that the receivers have room to write into
    // while the process ends.
    unsigned char bytes[255];
    unsigned short samples[2048];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    do {
        while (qbxUART_GetRxCount(0x3010) > 0) {
            qbxUART_Read(0x3010, sizeof bytes, bytes);
        }
        while (qbxADC_GetData(0x3010, 0, 2048, samples) > 0) {
        }
    } while (std::chrono::steady_clock::now() < until);
    // Returning ends the process with both adapters open and streaming.
}

TEST(ProcessEnd, AdaptersStreamingWhileTheClientEndsAreStoppedBeforeTheBuffersGo) {
    test::TempHome home;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(test::RunClient(home.Path(), "Streamer", "EndsWhileStreaming",
                                  {{"QBX_VIRTUAL", "ST0001:latency_us=50,ST0002:latency_us=50"}}),
                  0);
    }
}

}  // namespace
