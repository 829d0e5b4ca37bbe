// The wait for a stream queue: it ends when data arrives, at its time limit,
// or when the adapter goes away, and it holds up no other call.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "link/Commands.h"
#include "quobrix/quobrix.h"
#include "support/VirtualFixture.h"

using namespace qbx;
using namespace qbx::link;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Checks that qbxQueue_Wait reports how much a queue holds without taking it, and returns 0 when
// its limit passes first. Data is sent from the virtual adapter, in places with a delay so that it
// arrives during the wait. Two tests run the wait on a second thread while the test's own thread
// closes, unplugs or uses the same adapter.
class QueueWaitTest : public test::OpenAdapterFixture {};

TEST_F(QueueWaitTest, CountsInTheUnitsOfEachQueuesRead) {
    struct Case {
        int queue;
        uint8_t command;
        virt::Bytes payload;
        int expected;
    };
    // UART counts bytes; the other two count samples of two bytes, so 6 bytes are 3 and 4 bytes
    // are 2.
    const Case cases[] = {
        {QBX_QUEUE_UART, Cmd_UART_Read, {1, 2, 3}, 3},
        {QBX_QUEUE_ADC, Cmd_ADC_GetData, {1, 2, 3, 4, 5, 6}, 3},
        {QBX_QUEUE_CAPTURE, Cmd_Digital_GetData, {1, 2, 3, 4}, 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qbxQueue_Wait(handle_, c.queue, 0), 0) << c.queue;
        adapter_->SendPayload(c.command, c.payload);
        EXPECT_EQ(qbxQueue_Wait(handle_, c.queue, 2000), c.expected) << c.queue;
        // Still there: waiting takes nothing.
        EXPECT_EQ(qbxQueue_Wait(handle_, c.queue, 0), c.expected) << c.queue;
    }
    unsigned short words[4];
    // Room for four, but three are there. The read takes them all, and the wait then reports an
    // empty queue.
    EXPECT_EQ(qbxADC_GetData(handle_, 0, 4, words), 3);
    EXPECT_EQ(qbxQueue_Wait(handle_, QBX_QUEUE_ADC, 0), 0);
}

TEST_F(QueueWaitTest, HalfASampleIsNotASample) {
    // One byte of a two-byte sample, so the wait runs to its limit. The byte sent later completes
    // the sample and counts as 1.
    adapter_->SendPayload(Cmd_ADC_GetData, {7});
    auto start = Clock::now();
    EXPECT_EQ(qbxQueue_Wait(handle_, QBX_QUEUE_ADC, 60), 0);
    EXPECT_GE(Clock::now() - start, 55ms);
    adapter_->SendPayload(Cmd_ADC_GetData, {8}, std::chrono::microseconds(10000));
    EXPECT_EQ(qbxQueue_Wait(handle_, QBX_QUEUE_ADC, 2000), 1);
}

TEST_F(QueueWaitTest, DataArrivingEndsTheWaitAndAnIdleQueueEndsAtTheLimit) {
    auto start = Clock::now();
    EXPECT_EQ(qbxQueue_Wait(handle_, QBX_QUEUE_UART, 80), 0);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, 75ms);
    EXPECT_LT(waited, 2s);

    adapter_->SendPayload(Cmd_UART_Read, {4, 5}, std::chrono::microseconds(20000));
    start = Clock::now();
    // The data comes after 20 ms. Returning well under the 5 s limit shows that its arrival ended
    // the wait.
    EXPECT_EQ(qbxQueue_Wait(handle_, QBX_QUEUE_UART, 5000), 2);
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(QueueWaitTest, Refusals) {
    EXPECT_EQ(qbxQueue_Wait(0x3015, QBX_QUEUE_UART, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxQueue_Wait(handle_, 0, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxQueue_Wait(handle_, 4, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxQueue_Wait(handle_, QBX_QUEUE_UART, -1), ERR_PARAM_OUT_OF_RANGE);
}

TEST_F(QueueWaitTest, ClosingOrLosingTheAdapterEndsTheWait) {
    // Closing comes first because the adapter can be opened again afterwards; unplugging is left
    // for last.
    for (bool unplug : {false, true}) {
        // The future's destructor joins the wait, so if the wait failed to end, leaving the test
        // could take up to its full minute.
        auto waiting = std::async(std::launch::async, [&] { return qbxQueue_Wait(handle_, QBX_QUEUE_UART, 60000); });
        // The wait must be under way before the adapter goes.
        EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
        if (unplug) {
            adapter_->Unplug();
        } else {
            qbxClose(handle_);
        }
        ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << unplug;
        int result = waiting.get();
        EXPECT_TRUE(result == ERR_PORT_NOT_OPEN || result == ERR_INVALID_HANDLE) << result;
        if (!unplug) {
            handle_ = Open();
            ASSERT_GT(handle_, 0);
        }
    }
}

TEST_F(QueueWaitTest, OtherCallsOnTheAdapterRunDuringTheWait) {
    auto waiting = std::async(std::launch::async, [&] { return qbxQueue_Wait(handle_, QBX_QUEUE_UART, 3000); });
    EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
    auto start = Clock::now();
    for (int i = 0; i < 20; ++i) {
        // If calls queued behind the wait, the first read would be held until the 3 s limit and
        // break the 1 s bound below.
        ASSERT_GE(qbxI2C_RegisterRead(handle_, 0x50, 0), 0);
    }
    EXPECT_LT(Clock::now() - start, 1s);
    // Still pending after the reads, so they neither ended the wait nor ran after it.
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    adapter_->SendPayload(Cmd_UART_Read, {1});
    EXPECT_EQ(waiting.get(), 1);
}

}  // namespace
