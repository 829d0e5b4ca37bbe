// Board control through the exported interface: firmware version, board
// revision, EVM detection, power notification, interrupt handlers and
// counts, restart, loader entry and the KORA16 memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "link/Commands.h"
#include "support/EventLog.h"
#include "support/NotificationSink.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"
#include "virtual/BoardTargets.h"

using namespace qbx;
using namespace qbx::link;
using namespace std::chrono_literals;
using virt::Bytes;

namespace {

using test::Event;

// Window reads and plug waits further down use this same limit, so they give up after as long as a
// wait on the event log does.
constexpr auto kLimit = test::EventLog::kLimit;

// Every callback the library makes.
test::EventLog &Log() {
    // The library's callbacks carry only a channel and a value, with no room for a context
    // pointer, so the log has to be reachable from a plain function. It is one object for the
    // whole process, which is why SetUp empties it for each test.
    static test::EventLog log;
    return log;
}

// Passes no thread to Add, which runs on whichever thread made the callback. That is what lets the
// tests compare an event's thread with their own.
void QBX_CALL Record(int channel, int value) { Log().Add(channel, value); }

class BoardTest : public test::OpenAdapterFixture {
protected:
    // Names VirtualFixture::SetUp directly, so a SetUp defined in OpenAdapterFixture would not run
    // here. The log is cleared before the adapter is opened, so nothing the new connection
    // delivers can be wiped by mistake.
    void SetUp() override {
        VirtualFixture::SetUp();
        Log().Clear();
        OpenAdapter();
    }

    // Events reach the client in the order the adapter sent them; once this
    // callback on channel 7 has run, every earlier event has been handled.
    void Fence() {
        // Each fence sends a value different from the last one's (1, 2, up to 255, then 0), so a
        // channel 7 event left in the log by an earlier fence of the same test cannot satisfy the
        // wait.
        static int serial = 0;
        int value = ++serial & 0xFF;
        // Registers again on each call, which replaces whatever handler the test had on channel 7
        // and clears that channel's count. A failed ASSERT here returns from Fence only; the test
        // itself goes on.
        ASSERT_EQ(qbxInterrupt_SetHandler(handle_, 7, Record, test::kNoWindow, 0), 0);
        adapter_->SendInterrupt(7, value);
        ASSERT_TRUE(Log().WaitFor([&](const Event &c) { return c.channel == 7 && c.value == value; }));
    }
};

TEST_F(BoardTest, KoraWritesSendCutAddressAndValue) {
    // Address and value travel high byte first: 0x1C00 goes as 1C 00 and 258, which is 0x0102, as
    // 01 02.
    EXPECT_EQ(qbxKORA16_WordWrite(handle_, 0x1C00, 258), 0);
    EXPECT_EQ(Sent(Cmd_KORA16_WordWrite), (Bytes{0x1C, 0x00, 0x01, 0x02}));
    // Too wide arguments are cut, not refused. The address keeps 16 bits, so 0x12345 becomes
    // 0x2345, and a byte value keeps 8, so 0x1FF becomes 0xFF.
    EXPECT_EQ(qbxKORA16_ByteWrite(handle_, 0x12345, 0x1FF), 0);
    EXPECT_EQ(Sent(Cmd_KORA16_ByteWrite), (Bytes{0x23, 0x45, 0xFF}));
    EXPECT_EQ(qbxKORA16_WordWrite(handle_, 0x10200, 0x51234), 0);
    EXPECT_EQ(Sent(Cmd_KORA16_WordWrite), (Bytes{0x02, 0x00, 0x12, 0x34}));

    // The memory keeps what was written; words are stored low byte first.
    EXPECT_EQ(qbxKORA16_WordRead(handle_, 0x0200), 0x1234);
    // A read request has the layout of the matching write, with zeros where the value would be:
    // two for a word, one for a byte.
    EXPECT_EQ(Sent(Cmd_KORA16_WordRead), (Bytes{0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(qbxKORA16_ByteRead(handle_, 0x0200), 0x34);
    EXPECT_EQ(Sent(Cmd_KORA16_ByteRead), (Bytes{0x02, 0x00, 0x00}));
    EXPECT_EQ(qbxKORA16_ByteRead(handle_, 0x0201), 0x12);
    // The byte written to 0x12345 is found at the cut address.
    EXPECT_EQ(qbxKORA16_ByteRead(handle_, 0x2345), 0xFF);
}

TEST_F(BoardTest, SingleValueReadsRefuseShortRepliesAndPassErrors) {
    // The reply is read high byte first: 0x12 * 256 + 0x34 = 4660. This is the order on the link
    // and differs from the order of the bytes in memory.
    Answer(Cmd_KORA16_WordRead, {0x12, 0x34});
    EXPECT_EQ(qbxKORA16_WordRead(handle_, 0), 4660);
    Answer(Cmd_KORA16_WordRead, {0x12});
    EXPECT_EQ(qbxKORA16_WordRead(handle_, 0), ERR_OPERATION_FAILED) << "one byte is not a word";
    Answer(Cmd_KORA16_ByteRead, {});
    EXPECT_EQ(qbxKORA16_ByteRead(handle_, 0), ERR_OPERATION_FAILED);
    Answer(Cmd_Status_GetBoardRevision, {});
    EXPECT_EQ(qbxStatus_GetBoardRevision(handle_), ERR_OPERATION_FAILED);

    // A code reported for the command comes back unchanged, so the caller can tell a timeout from
    // a reply that was too short.
    adapter_->FailCommand(Cmd_KORA16_ByteRead, ERR_TIMEOUT);
    EXPECT_EQ(qbxKORA16_ByteRead(handle_, 0), ERR_TIMEOUT);
    adapter_->FailCommand(Cmd_KORA16_WordWrite, ERR_TIMEOUT);
    EXPECT_EQ(qbxKORA16_WordWrite(handle_, 0, 0), ERR_TIMEOUT);
}

TEST_F(BoardTest, BoardRevision) {
    virt::SetBoardRevision(*adapter_, 7);
    EXPECT_EQ(qbxStatus_GetBoardRevision(handle_), 7);
    EXPECT_EQ(Sent(Cmd_Status_GetBoardRevision), (Bytes{0x00, 0x00}));
}

TEST_F(BoardTest, ResponseModeTwoLeavesTheReplyToTheAck) {
    ASSERT_EQ(qbxKORA16_WordWrite(handle_, 0x10, 0xBEEF), 0);
    // The mode is set without a handle, so it is not tied to this connection. In mode 2 both calls
    // below return 0 although the memory holds 0xBEEF, because they do not wait for the value.
    qbxSetResponseMode(2);
    EXPECT_EQ(qbxKORA16_WordRead(handle_, 0x10), 0);
    EXPECT_EQ(qbxStatus_GetBoardRevision(handle_), 0);
    qbxSetResponseMode(1);
    // 0xBEEF was stored low byte first, so 0x11 holds 0xBE. Any other result would mean that a
    // reply to one of the two mode 2 requests had been taken for this one's.
    EXPECT_EQ(qbxKORA16_ByteRead(handle_, 0x11), 0xBE) << "a later read gets its own reply";
}

TEST_F(BoardTest, MemoryBlockAccessIsNotImplemented) {
    unsigned char data[4] = {};
    // Handle 0 is not a valid handle, yet the answer is still "unimplemented": the handle does not
    // decide the result.
    EXPECT_EQ(qbxKORA16_MemoryRead(0, 0, 4, data), ERR_UNIMPLEMENTED_FUNCTION);
    EXPECT_EQ(qbxKORA16_MemoryWrite(handle_, 0, 4, data), ERR_UNIMPLEMENTED_FUNCTION);
    EXPECT_TRUE(adapter_->Received().empty());
}

TEST_F(BoardTest, FirmwareVersionIsFourRawBytes) {
    adapter_->SetFirmwareVersion(2, 6, 3, 11);
    char version[8];
    std::memset(version, 0x7E, sizeof version);
    // The size is 6, so six bytes are zeroed and the four version bytes then go over the first of
    // them. The result is the number of version bytes, not the size of the buffer.
    EXPECT_EQ(qbxFirmwareVersion_Read(handle_, version, 6), 4);
    EXPECT_EQ(Sent(Cmd_FirmwareVersion_Read), (Bytes{0, 0, 0, 0}));
    const char expected[8] = {2, 6, 3, 11, 0, 0, 0x7E, 0x7E};  // bufsize bytes zeroed, no more
    EXPECT_EQ(0, std::memcmp(version, expected, sizeof version));

    std::memset(version, 0x7E, sizeof version);
    // Three bytes cannot hold the version. The buffer is still zeroed up to its stated size, so
    // the caller finds zeros there and not part of a version.
    EXPECT_EQ(qbxFirmwareVersion_Read(handle_, version, 3), ERR_BUFFER_TOO_SMALL);
    const char zeroed[8] = {0, 0, 0, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E};
    EXPECT_EQ(0, std::memcmp(version, zeroed, sizeof version));

    // A null buffer is not written, whatever its size claims.
    size_t before = adapter_->ReceivedCount(Cmd_FirmwareVersion_Read);
    EXPECT_EQ(qbxFirmwareVersion_Read(handle_, nullptr, 16), 0);
    EXPECT_EQ(qbxFirmwareVersion_Read(handle_, version, 0), 0);
    EXPECT_EQ(adapter_->ReceivedCount(Cmd_FirmwareVersion_Read), before + 2) << "the request is still sent";
    // A negative size is too small, not absent: the reply is read, nothing written.
    std::memset(version, 0x7E, sizeof version);
    EXPECT_EQ(qbxFirmwareVersion_Read(handle_, version, -1), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(version[0], 0x7E);
    EXPECT_EQ(qbxFirmwareVersion_Read(-1, version, 8), ERR_INVALID_HANDLE);
}

TEST_F(BoardTest, FirmwareVersionRepliesOfTheWrongLength) {
    char version[4];
    // Three bytes are too few for a version, which fails the call even though the buffer had room.
    Answer(Cmd_FirmwareVersion_Read, {2, 6, 3});
    EXPECT_EQ(qbxFirmwareVersion_Read(handle_, version, 4), ERR_OPERATION_FAILED);
    // Longer replies never write past the four bytes.
    struct Guarded {
        char version[4];
        char guard[4];
    } buffer;
    // Both members are char arrays, so guard follows version without padding and one memcmp over
    // eight bytes covers both.
    std::memset(&buffer, 0x7E, sizeof buffer);
    Answer(Cmd_FirmwareVersion_Read, {1, 2, 3, 4, 5});
    EXPECT_EQ(qbxFirmwareVersion_Read(handle_, buffer.version, 4), 4);
    Answer(Cmd_FirmwareVersion_Read, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // A five byte reply is accepted and cut to four, but nine bytes are refused. The refused call
    // has already zeroed the buffer, so the 1, 2, 3, 4 of the call before are gone, while the
    // guard has survived both calls.
    EXPECT_EQ(qbxFirmwareVersion_Read(handle_, buffer.version, 4), ERR_BUFFER_TOO_SMALL);
    const char expected[8] = {0, 0, 0, 0, 0x7E, 0x7E, 0x7E, 0x7E};
    EXPECT_EQ(0, std::memcmp(&buffer, expected, sizeof buffer));
}

TEST_F(BoardTest, EvmDetectRegistersAndSwitchesReporting) {
    // A result of 0 or more is the EVM state and not a plain success code. It is 0 here and 1
    // after SetEvmState below, even for function 0, which is why other tests check it with
    // ASSERT_GE.
    EXPECT_EQ(qbxStatus_EVMDetect(handle_, 1, Record), 0);
    EXPECT_EQ(Sent(Cmd_Status_EVMDetect), (Bytes{0x01, 0x01, 0x00}));
    EXPECT_TRUE(virt::Board(*adapter_).evmReporting);

    virt::SetEvmState(*adapter_, 1);
    auto call = Log().WaitFor([](const Event &c) { return c.channel == 4; });
    ASSERT_TRUE(call);
    EXPECT_EQ(call->value, 1);
    EXPECT_NE(call->thread, std::this_thread::get_id()) << "events come on the callback thread";
    EXPECT_EQ(qbxInterrupt_CheckReceived(handle_, 4, 1), 1) << "channel 4 gives the EVM state";
    EXPECT_EQ(qbxInterrupt_CheckReceived(handle_, 4, 0), 1) << "and Reset does not clear it";
    EXPECT_EQ(qbxStatus_EVMDetect(handle_, 2, Record), 1) << "function 2 asks for the state";
    EXPECT_EQ(Sent(Cmd_Status_EVMDetect), (Bytes{0x02, 0x01, 0x00}));

    Log().Clear();
    EXPECT_EQ(qbxStatus_EVMDetect(handle_, 0, Record), 1);
    EXPECT_EQ(Sent(Cmd_Status_EVMDetect), (Bytes{0x00, 0x00, 0x00})) << "function 0 drops the callback";
    EXPECT_FALSE(virt::Board(*adapter_).evmReporting);
    // Sent directly, although reporting is off, so that only the removed handler can keep it out
    // of the log. Without the fence the loop could look before the event had been handled and pass
    // for the wrong reason.
    adapter_->SendInterrupt(4, 0);
    Fence();
    for (const Event &c : Log().Events()) {
        EXPECT_NE(c.channel, 4) << "the handler is removed";
    }

    size_t before = adapter_->Received().size();
    // Function 9 is missing from this list because it is accepted: it runs the callback test.
    for (int func : {3, 5, 8, 10, -1}) {
        EXPECT_EQ(qbxStatus_EVMDetect(handle_, func, Record), ERR_PARAM_OUT_OF_RANGE) << func;
    }
    EXPECT_EQ(adapter_->Received().size(), before) << "refused functions send nothing";
}

TEST_F(BoardTest, EvmTestCallsTheLastCallbackOnTheCallersThread) {
    // The test callback is kept beyond a connection, so one from an earlier test may still be set.
    // Function 0 drops it, and function 9 then has nothing to call and reports that.
    ASSERT_GE(qbxStatus_EVMDetect(handle_, 0, Record), 0);
    EXPECT_EQ(qbxStatus_EVMDetect(handle_, 9, nullptr), ERR_ADDRESS_OUT_OF_RANGE);
    EXPECT_TRUE(Log().Events().empty());

    ASSERT_GE(qbxStatus_EVMDetect(handle_, 1, Record), 0);
    EXPECT_EQ(qbxStatus_EVMDetect(handle_, 9, nullptr), 0);
    // The test callback outlives the connection.
    qbxClose(handle_);
    handle_ = Open();
    EXPECT_EQ(qbxStatus_EVMDetect(handle_, 9, nullptr), 0);
    std::vector<Event> calls = Log().Events();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].channel, 4);
    // The first test call passes 0 and the second passes 1, although the connection was closed and
    // opened between them.
    EXPECT_EQ(calls[0].value, 0);
    EXPECT_EQ(calls[1].value, 1);
    for (const Event &c : calls) {
        EXPECT_EQ(c.thread, std::this_thread::get_id());
    }
    // The two commands are those of functions 0 and 1 above. None of the three calls with function
    // 9 adds to them.
    EXPECT_EQ(adapter_->ReceivedCount(Cmd_Status_EVMDetect), 2u) << "the test sends nothing";
}

TEST_F(BoardTest, PowerNotifyRegistersChannelFive) {
    EXPECT_FALSE(virt::RaisePowerEvent(*adapter_, 1)) << "reporting is off until asked";
    // Only the low byte of the enable argument is sent, so 0x101 goes out as 01 followed by a
    // zero.
    EXPECT_EQ(qbxPower_Notify(handle_, 0x101, Record), 0);
    EXPECT_EQ(Sent(Cmd_Power_Notify), (Bytes{0x01, 0x00}));
    ASSERT_TRUE(virt::RaisePowerEvent(*adapter_, 9));
    auto call = Log().WaitFor([](const Event &c) { return c.channel == 5; });
    ASSERT_TRUE(call);
    EXPECT_EQ(call->value, 9);
    EXPECT_NE(call->thread, std::this_thread::get_id());
    EXPECT_EQ(qbxInterrupt_CheckReceived(handle_, 5, 0), 1);

    // Zero with a null callback turns reporting off, so RaisePowerEvent returns false again. It
    // also counts as a registration, which takes the count from 1 back to 0.
    EXPECT_EQ(qbxPower_Notify(handle_, 0, nullptr), 0);
    EXPECT_EQ(Sent(Cmd_Power_Notify), (Bytes{0x00, 0x00}));
    EXPECT_FALSE(virt::RaisePowerEvent(*adapter_, 2));
    EXPECT_EQ(qbxInterrupt_CheckReceived(handle_, 5, 0), 0) << "registering again clears the count";

    adapter_->FailCommand(Cmd_Power_Notify, ERR_NOT_ENABLED);
    EXPECT_EQ(qbxPower_Notify(handle_, 1, Record), ERR_NOT_ENABLED);
}

TEST_F(BoardTest, InterruptControlAndChannelRange) {
    // Each of the four arguments is cut to one byte: 0x101 goes as 01 and 0x1FF as FF.
    EXPECT_EQ(qbxInterrupt_Control(handle_, 0x101, 2, 3, 0x1FF), 0);
    EXPECT_EQ(Sent(Cmd_Interrupt_Control), (Bytes{0x01, 0x02, 0x03, 0xFF}));
    adapter_->ClearReceived();
    // Channels run from 0 to 7, so 8 and -1 are the nearest values outside on either side.
    for (int channel : {8, -1, 100}) {
        EXPECT_EQ(qbxInterrupt_SetHandler(handle_, channel, Record, test::kNoWindow, 0), ERR_PARAM_OUT_OF_RANGE)
            << channel;
        EXPECT_EQ(qbxInterrupt_CheckReceived(handle_, channel, 0), ERR_PARAM_OUT_OF_RANGE) << channel;
    }
    EXPECT_EQ(qbxInterrupt_SetHandler(handle_, 6, nullptr, test::kNoWindow, 0), 0)
        << "channels 6 and 7 are reachable";
    EXPECT_EQ(qbxInterrupt_CheckReceived(handle_, 7, 0), 0);
    EXPECT_TRUE(adapter_->Received().empty()) << "handlers and counts send nothing";
    EXPECT_EQ(qbxInterrupt_SetHandler(0x3016, 0, Record, test::kNoWindow, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxInterrupt_CheckReceived(0, 0, 0), ERR_INVALID_HANDLE);
}

TEST_F(BoardTest, EntryLinesCutOnlyTheAddressesAndValues) {
    // Measures what a trace contains before any call is made. Cutting that length off the second
    // trace leaves only the lines of the calls under test.
    size_t before = test::TraceOf([] {}).size();
    std::string text = test::TraceOf([&] {
                           ASSERT_EQ(qbxKORA16_ByteWrite(handle_, 0x12345, 0x1FF), 0);
                           ASSERT_EQ(qbxInterrupt_Control(handle_, 0x101, 2, 3, 0x1FF), 0);
                           ASSERT_EQ(qbxPower_Notify(handle_, 0x101, nullptr), 0);
                           ASSERT_EQ(qbxInterrupt_CheckReceived(handle_, 2, 5), 0);
                       }).substr(before);
    // The KORA line shows the arguments after the cut, 0x2345 and 0xFF, while the other calls show
    // them as passed: 257 and 511, although 01 and FF are sent. Reset is printed as a truth value,
    // so 5 reads as TRUE.
    for (const char *line : {
             "qbxKORA16_ByteWrite(handle=0x00003010, Address=0x2345, Value=0xFF)",
             "qbxInterrupt_Control(handle=0x00003010, 257, 2, 3, 511 [",  // no closing parenthesis
             "qbxPower_Notify(handle=0x00003010, enable=257, callback=0x00000000)",
             "qbxInterrupt_CheckReceived(handle=0x00003010, Channel=2, Reset=TRUE [",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(Sent(Cmd_Interrupt_Control), (Bytes{0x01, 0x02, 0x03, 0xFF}));
    EXPECT_EQ(Sent(Cmd_Power_Notify), (Bytes{0x01, 0x00}));
}

TEST_F(BoardTest, InterruptCountsAndReset) {
    ASSERT_EQ(qbxInterrupt_SetHandler(handle_, 2, nullptr, test::kNoWindow, 0), 0);
    for (int i = 0; i < 3; ++i) {
        adapter_->SendInterrupt(2, i);
    }
    adapter_->SendInterrupt(9, 1);  // no such channel: ignored
    // Interrupts are counted after they arrive, not when they are sent, so the count is sure to be
    // 3 only after the fence. With neither a callback nor a window registered they are still
    // counted.
    Fence();
    EXPECT_EQ(qbxInterrupt_CheckReceived(handle_, 2, 0), 3);
    // A reset returns the count as it stood before clearing: this call still gives 3 and the next
    // one gives 0.
    EXPECT_EQ(qbxInterrupt_CheckReceived(handle_, 2, 1), 3);
    EXPECT_EQ(qbxInterrupt_CheckReceived(handle_, 2, 0), 0);
    EXPECT_EQ(qbxInterrupt_CheckReceived(handle_, 3, 0), 0);

    adapter_->SendInterrupt(2, 5);
    Fence();
    EXPECT_EQ(qbxInterrupt_CheckReceived(handle_, 2, 0), 1);
    ASSERT_EQ(qbxInterrupt_SetHandler(handle_, 2, nullptr, test::kNoWindow, 0), 0);
    EXPECT_EQ(qbxInterrupt_CheckReceived(handle_, 2, 0), 0) << "registration clears the count";
}

TEST_F(BoardTest, InterruptCallbacksRunOnTheCallbackThread) {
    for (int channel = 0; channel < 4; ++channel) {
        ASSERT_EQ(qbxInterrupt_SetHandler(handle_, channel, Record, test::kNoWindow, 0), 0);
        // The value carries the channel number (0x40 to 0x43), so a value delivered under the
        // wrong channel would show.
        adapter_->SendInterrupt(channel, 0x40 + channel);
    }
    for (int channel = 0; channel < 4; ++channel) {
        auto call = Log().WaitFor([&](const Event &c) { return c.channel == channel; });
        ASSERT_TRUE(call) << channel;
        EXPECT_EQ(call->value, 0x40 + channel);
        EXPECT_NE(call->thread, std::this_thread::get_id());
    }
}

TEST_F(BoardTest, WindowRecordsReachTheClientsWindow) {
    test::NotificationSink window;
    ASSERT_EQ(qbxInterrupt_SetHandler(handle_, 1, nullptr, window.Window(), 0x401), 0);
    for (int i = 0; i < 3; ++i) {
        adapter_->SendInterrupt(1, i);
    }
    // Events that arrive before a delivery are folded into it: the records
    // together count all three.
    int counted = 0;
    // Three events may come as one record of 3, as 2 and 1, or as three records of 1. The loop
    // stops once it has at least three, and the check after it catches a total that went beyond.
    while (counted < 3) {
        test::Record record{};
        ASSERT_TRUE(window.Read(record, std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
        EXPECT_EQ(record.message, 0x401u);
        EXPECT_EQ(record.wParam, 1);
        EXPECT_GT(record.lParam, 0);
        counted += record.lParam;
    }
    EXPECT_EQ(counted, 3);
    // The window is a local and is destroyed before the fixture's TearDown, so the connection is
    // closed first and cannot post to a window that is gone.
    qbxClose(handle_);
}

TEST_F(BoardTest, RestartReturnsAtOnceAndTheAdapterComesBack) {
    EXPECT_EQ(qbxRestart(handle_), 0) << "no reply comes, and none is awaited";
    EXPECT_EQ(Sent(Cmd_Restart), (Bytes{0x00, 0x00}));
    // Seeing the adapter leave first proves that the one found below has come back and is not
    // simply the one that had not restarted yet.
    ASSERT_TRUE(adapter_->WaitPlugged(false, virt::Clock::now() + kLimit));
    qbxClose(handle_);
    EXPECT_EQ(qbxFindControllers(), 1);
    handle_ = Open();
    EXPECT_GT(handle_, 0);
    EXPECT_EQ(qbxKORA16_WordWrite(handle_, 0, 1), 0);
}

TEST_F(BoardTest, InvokeBslComesBackAsTheLoader) {
    EXPECT_EQ(qbxFindControllersBSL(2), 0);
    EXPECT_EQ(qbxInvokeBSL(handle_), 0);
    EXPECT_EQ(Sent(Cmd_InvokeBSL), (Bytes{0x00, 0x00}));
    ASSERT_TRUE(adapter_->WaitPlugged(true, virt::Clock::now() + kLimit));
    // The same adapter now has another product id, so it moves from one search to the other: the
    // loader search goes from 0 to 1 and the controller search finds none.
    EXPECT_EQ(adapter_->ProductId(), 0x0200);
    qbxClose(handle_);
    EXPECT_EQ(qbxFindControllersBSL(2), 1);
    EXPECT_EQ(qbxFindControllers(), 0);
}

TEST_F(BoardTest, RestartAndLoaderEntryIgnoreSendFailures) {
    adapter_->Unplug();
    // The adapter is gone, so the command cannot arrive, yet both calls give 0. Only a bad handle
    // is reported, as the last two checks show.
    EXPECT_EQ(qbxRestart(handle_), 0);
    EXPECT_EQ(qbxInvokeBSL(handle_), 0);
    EXPECT_EQ(qbxRestart(-1), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxInvokeBSL(0x3016), ERR_INVALID_HANDLE);
}

}  // namespace
