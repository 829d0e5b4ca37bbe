// A fresh library context in place of the one in use (what every test's
// fixture does): the old context's threads end before it is destroyed, and
// nothing it served reaches the new one.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "api/Frame.h"
#include "api/Library.h"
#include "firmware/FirmwareFiles.h"
#include "link/AsyncBuffers.h"
#include "link/Commands.h"
#include "link/HidBackends.h"
#include "support/AsyncQueues.h"
#include "support/TestSystem.h"
#include "support/VirtualFixture.h"

using namespace qbx;
using namespace std::chrono_literals;

namespace {

std::atomic<int> detected{0};
void QBX_CALL CountDetected(int, const char *) { ++detected; }

class ContextThreadsTest : public test::VirtualFixture {
protected:
    ContextThreadsTest() : VirtualFixture("QBC001:latency_us=0,QBC002:latency_us=0") {}

    // The context after ResetForTests starts with the firmware check on.
    static void FreshContext() {
        api::ResetForTests();
        qbxSuppressFirmwareCheck(1);
    }
};

TEST_F(ContextThreadsTest, TheOldContextsThreadsEndAndItsDetectionIsForgotten) {
    int first = Open("QBC001");
    int second = Open("QBC002");
    ASSERT_EQ(qbxEnableDeviceDetect(1, CountDetected), 1);
    ASSERT_EQ(test::ThreadsNamed("qbx-detect"), 1);
    // Payload packets keep coming while the context is retired: a receiver
    // still filing them into the old context's buffers would write freed
    // memory (the sanitizer builds see it).
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding) {
            Adapter("QBC001")->SendPayload(link::Cmd_UART_Read, {1, 2, 3});
            Adapter("QBC002")->SendPayload(link::Cmd_ADC_GetData, {4, 5});
        }
    });
    ASSERT_TRUE(test::WaitForQueued(&link::AsyncBuffers::uartRxQueue, 3));

    FreshContext();
    int afterReset = detected;
    Adapter("QBC002")->Unplug();
    Adapter("QBC002")->Replug();
    ASSERT_TRUE(link::LibraryHotPlugMonitor().Sync(5000ms));
    feeding = false;
    feeder.join();

    EXPECT_EQ(test::ThreadsNamed("qbx-detect"), 0);
    EXPECT_EQ(detected, afterReset) << "the old context's client still hears of arrivals";
    EXPECT_EQ(qbxClose(first), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxClose(second), ERR_INVALID_HANDLE);
    EXPECT_EQ(link::UartRxCount(), 0) << "no connection is left to file payloads";

    // The fresh context serves as the first did, detection included.
    int handle = Open("QBC001");
    EXPECT_EQ(qbxI2C_RegisterWrite(handle, 0x50, 0x10, 0x5A), 0);
    EXPECT_EQ(qbxI2C_RegisterRead(handle, 0x50, 0x10), 0x5A);
    ASSERT_EQ(qbxEnableDeviceDetect(1, CountDetected), 1);
    EXPECT_EQ(test::ThreadsNamed("qbx-detect"), 1);
}

// The current adapter is kept per calling thread; one that a thread chose in
// the old context is not its current adapter in the new one, even when the
// same adapter is open there again.
TEST_F(ContextThreadsTest, AnotherThreadsCurrentAdapterStaysWithTheOldContext) {
    std::latch opened(1);
    std::latch replaced(1);
    int before = 0;
    int after = 0;
    bool currentKept = true;
    std::thread worker([&] {
        EXPECT_GT(qbxOpen("QBC001"), 0);
        before = qbxSetReceiveTimeout(200);
        opened.count_down();
        replaced.wait();
        currentKept = api::CurrentConnection() != nullptr;
        after = qbxSetReceiveTimeout(200);
    });
    opened.wait();
    FreshContext();
    Open("QBC001");
    replaced.count_down();
    worker.join();
    EXPECT_GE(before, 0);
    EXPECT_FALSE(currentKept) << "the old context's connection is still the worker's";
    EXPECT_EQ(after, ERR_INVALID_HANDLE);
}

// What a context finds out once and keeps is found out again by a fresh one.
TEST_F(ContextThreadsTest, AFreshContextLooksUpTheSdkFolderAgain) {
    const std::string kept = test::GetEnv("QBX_SDK_PATH");
    test::SetEnv("QBX_SDK_PATH", test::TempFolder());
    std::string looked = firmware::SdkPath();
    test::SetEnv("QBX_SDK_PATH", kept);
    if (kept.empty()) {
        test::UnsetEnv("QBX_SDK_PATH");
    }
    EXPECT_EQ(firmware::SdkPath(), looked) << "kept by the context";
    FreshContext();
    EXPECT_NE(firmware::SdkPath(), looked);
}

}  // namespace
