// Payload and interrupt packets: the library-wide buffers, the event
// channels and their delivery on the callback thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "api/Handles.h"
#include "link/AsyncBuffers.h"
#include "link/ByteRing.h"
#include "link/Commands.h"
#include "support/AsyncQueues.h"
#include "support/EventLog.h"
#include "support/NotificationSink.h"
#include "support/VirtualFixture.h"

using namespace qbx;
using namespace std::chrono_literals;
using virt::Bytes;

namespace {

TEST(ByteRing, WrapsDropsTheExcessAndKeepsOrder) {
    link::ByteRing ring(8);
    uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t out[10] = {};
    EXPECT_EQ(ring.Append(in, 6), 6u);
    EXPECT_EQ(ring.Take(out, 4), 4u);
    EXPECT_EQ(ring.Append(in + 6, 4), 4u);  // wraps at the end
    EXPECT_EQ(ring.Count(), 6u);
    EXPECT_EQ(ring.Append(in, 10), 2u) << "only the room left is stored";
    EXPECT_EQ(ring.Take(out, 10), 8u);
    const uint8_t expected[8] = {5, 6, 7, 8, 9, 10, 1, 2};
    EXPECT_EQ(0, std::memcmp(out, expected, 8));
    EXPECT_EQ(ring.Take(out, 1), 0u);
    ring.Reset();
    EXPECT_EQ(ring.Count(), 0u);
}

// Blocks the callback thread inside a callback until released, so that
// events pile up before their delivery.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;

    void EnterAndWait() {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void WaitEntered() {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 2s, [&] { return entered; }));
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

Gate *gate = nullptr;
test::EventLog *recorder = nullptr;
int closeHandle = 0;
std::atomic<int> closeResult{1};
std::atomic<int> callbackCallResult{1};

void QBX_CALL Record(int channel, int value) { recorder->Add(channel, value); }
void QBX_CALL Block(int channel, int value) {
    gate->EnterAndWait();
    recorder->Add(channel, value);
}
void QBX_CALL CallIntoTheLibrary(int channel, int value) {
    int list[16];
    callbackCallResult = qbxGetErrorList(closeHandle, list, 16);
    recorder->Add(channel, value);
}
void QBX_CALL CloseMyself(int channel, int value) {
    closeResult = qbxClose(closeHandle);
    recorder->Add(channel, value);
}

class AsyncTest : public test::VirtualFixture {
protected:
    void SetUp() override {
        VirtualFixture::SetUp();
        gate = &gate_;
        recorder = &recorder_;
        Open();
        closeHandle = handle_;
        connection_ = api::HandleTable::Instance().Connection(handle_);
        ASSERT_TRUE(connection_);
    }
    void TearDown() override {
        gate_.Open();
        connection_.reset();
        VirtualFixture::TearDown();
    }

    // Waits until the receiver has taken every packet sent so far: a reply
    // comes after them.
    void Settle() {
        int list[16];
        ASSERT_GE(qbxGetErrorList(handle_, list, 16), 0);
    }

    // Waits until n callbacks have been recorded.
    bool WaitForDeliveries(size_t n) { return recorder_.WaitForCount(n, 2s); }

    Gate gate_;
    test::EventLog recorder_;
    std::shared_ptr<link::CQBX_ApiClass> connection_;
};

TEST_F(AsyncTest, PayloadPacketsFillTheBuffers) {
    Bytes full(54, 0xAA);
    for (int i = 0; i < 18; ++i) {
        Adapter()->SendPayload(link::Cmd_UART_Read, full);  // 972 bytes
    }
    Adapter()->SendPayload(link::Cmd_UART_Read, Bytes(48, 0xBB));  // 1020
    Adapter()->SendPayload(link::Cmd_UART_Read, Bytes(10, 0xCC));
    Adapter()->SendPayload(link::Cmd_FEC_CountAndRead, Bytes{0x01, 0x02, 0x03});
    Adapter()->SendPayload(link::Cmd_ADC_GetData, Bytes{1, 2, 3});
    Adapter()->SendPayload(99, Bytes{1});  // not a payload code: dropped
    Settle();
    EXPECT_EQ(link::UartRxCount(), 1024);
    uint8_t out[1024];
    ASSERT_EQ(link::TakeUartData(out, 1024), 1024);
    EXPECT_EQ(out[1019], 0xBB);
    EXPECT_EQ(out[1023], 0xCC) << "4 of the 10 bytes fit";

    link::CounterRecord counter;
    EXPECT_EQ(link::TakeCounterResult(counter), 1);
    EXPECT_EQ(counter.value, 258);
    EXPECT_EQ(counter.secondValue, 3);
    EXPECT_EQ(link::TakeCounterResult(counter), 0) << "the ready flag is cleared";
    EXPECT_EQ(link::TakeAdcData(out, 10), 3);
}

TEST_F(AsyncTest, StatusPacketsKeepNineBytesAndSignalWhenDone) {
    ASSERT_EQ(connection_->RegisterEvent(6, Record, 0, 0), 0);
    Adapter()->SendPayload(link::Cmd_ADC_GetStatus, Bytes{1, 2, 3, 0, 5, 6, 7, 8, 9, 10});
    Settle();
    uint8_t status[9];
    EXPECT_EQ(link::CopyAdcStatus(status), 9);
    EXPECT_EQ(status[8], 9);
    Adapter()->SendPayload(link::Cmd_ADC_GetStatus, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_TRUE(WaitForDeliveries(1));
    std::vector<test::Event> events = recorder_.Events();
    EXPECT_EQ(events.size(), 1u) << "byte 3 zero signals nothing";
    EXPECT_EQ(events[0].channel, 6);
    EXPECT_EQ(events[0].value, 4);
    EXPECT_NE(events[0].thread, std::this_thread::get_id());
}

TEST_F(AsyncTest, EventsBeforeDeliveryAreFolded) {
    test::NotificationSink window;
    ASSERT_EQ(connection_->RegisterEvent(5, Block, 0, 0), 0);
    ASSERT_EQ(connection_->RegisterEvent(2, Record, window.PlatformWindow(), 0x401), 0);
    Adapter()->SendInterrupt(5, 1);
    gate_.WaitEntered();
    for (int i = 0; i < 3; ++i) {
        Adapter()->SendInterrupt(2, 10 + i);
    }
    Settle();
    EXPECT_EQ(connection_->QueryEvent(2, 0), 3);
    gate_.Open();
    ASSERT_TRUE(WaitForDeliveries(2));
    test::Record record{};
    ASSERT_TRUE(window.Read(record));
    EXPECT_EQ(record.message, 0x401u);
    EXPECT_EQ(record.wParam, 2);
    EXPECT_EQ(record.lParam, 3) << "lParam counts the folded events";
    // Surplus wake-ups find nothing pending: one callback only.
    Settle();
    Adapter()->SendInterrupt(5, 2);
    gate_.WaitEntered();
    ASSERT_TRUE(WaitForDeliveries(3));
    std::vector<test::Event> events = recorder_.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].channel, 2);
    EXPECT_EQ(events[1].value, 12);
    EXPECT_EQ(events[2].channel, 5);
}

TEST_F(AsyncTest, AnEventDuringItsOwnCallbackIsDeliveredAfterIt) {
    ASSERT_EQ(connection_->RegisterEvent(2, Block, 0, 0), 0);
    Adapter()->SendInterrupt(2, 1);
    gate_.WaitEntered();
    Adapter()->SendInterrupt(2, 2);  // while the first callback runs
    Settle();
    gate_.Open();
    ASSERT_TRUE(WaitForDeliveries(2)) << "the second event was lost";
    EXPECT_EQ(recorder_.Events()[1].value, 2);
}

TEST_F(AsyncTest, LowerInterruptChannelIsDeliveredFirst) {
    ASSERT_EQ(connection_->RegisterEvent(5, Block, 0, 0), 0);
    ASSERT_EQ(connection_->RegisterEvent(0, Record, 0, 0), 0);
    ASSERT_EQ(connection_->RegisterEvent(2, Record, 0, 0), 0);
    Adapter()->SendInterrupt(5, 1);
    gate_.WaitEntered();
    Adapter()->SendInterrupt(2, 1);
    Adapter()->SendInterrupt(0, 1);
    Settle();
    gate_.Open();
    ASSERT_TRUE(WaitForDeliveries(3));
    std::vector<test::Event> events = recorder_.Events();
    EXPECT_EQ(events[1].channel, 0);
    EXPECT_EQ(events[2].channel, 2);
}

TEST_F(AsyncTest, QueryAndOutOfRangeChannels) {
    Adapter()->SendInterrupt(4, 7);
    Adapter()->SendInterrupt(9, 1);  // no such channel
    Adapter()->SendInterrupt(1, 1);
    Settle();
    EXPECT_EQ(connection_->QueryEvent(4, 1), 7) << "the EVM channel gives its value";
    EXPECT_EQ(connection_->QueryEvent(4, 0), 7);
    EXPECT_EQ(connection_->QueryEvent(1, 1), 1);
    EXPECT_EQ(connection_->QueryEvent(1, 0), 0) << "cleared";
    for (int c : {0, 2, 3, 5, 6, 7}) {
        EXPECT_EQ(connection_->QueryEvent(c, 0), 0) << c;
    }
    EXPECT_EQ(connection_->QueryEvent(8, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(connection_->RegisterEvent(-1, Record, 0, 0), ERR_PARAM_OUT_OF_RANGE);
}

TEST_F(AsyncTest, ACallbackMayCallTheLibraryAndCloseItsOwnHandle) {
    ASSERT_EQ(connection_->RegisterEvent(1, CallIntoTheLibrary, 0, 0), 0);
    ASSERT_EQ(connection_->RegisterEvent(3, CloseMyself, 0, 0), 0);
    Adapter()->SendInterrupt(1, 1);
    ASSERT_TRUE(WaitForDeliveries(1));
    EXPECT_EQ(callbackCallResult.load(), 0);
    Adapter()->SendInterrupt(3, 1);
    ASSERT_TRUE(WaitForDeliveries(2));
    EXPECT_EQ(closeResult.load(), 0);
    int list[16];
    EXPECT_EQ(qbxGetErrorList(handle_, list, 16), ERR_INVALID_HANDLE);
    EXPECT_GT(Open(), 0) << "the adapter can be opened again";
}

}  // namespace
