// Power, LED, clock, PWM and counter exports against the virtual adapter: the
// payloads, the power status value, the divider table and the counter
// results through the library-wide record.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "link/AsyncBuffers.h"
#include "link/Commands.h"
#include "support/AsyncQueues.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"
#include "virtual/PowerTargets.h"

using namespace qbx;
using namespace qbx::link;
using namespace std::chrono_literals;
using virt::Bytes;
using Clock = std::chrono::steady_clock;

namespace {

// Calls the exported power functions through the fixture's open handle_ and compares both ends:
// the value returned and the payload that reached the virtual adapter. The counter tests share one
// record that holds the latest count; a packet from the adapter fills it, and GetResult,
// PurgeBuffer or CountAndRead empties it, so a count must be routed before a test can take it.
// Response mode 2, forced failures and counter settings stay in force until changed, so the tests
// put them back before the steps that rely on normal replies.
constexpr int kBadHandle = 0x3016;

class PowerTest : public test::OpenAdapterFixture {
protected:
    // A counter payload packet from the adapter, routed before this returns.
    void SendCount(const Bytes &payload) {
        // The first two payload bytes are the count, high byte first, and the third is the second
        // value, so the payload needs at least three bytes. Waiting for exactly these values keeps
        // a following call from finding the record still empty or holding an older count. On a
        // timeout ASSERT_TRUE leaves just this helper; the calling test goes on with the failure
        // recorded.
        adapter_->SendPayload(Cmd_FEC_CountAndRead, payload);
        ASSERT_TRUE(WaitForBuffers(Clock::now() + 5s, [&](AsyncBuffers &b) {
            const CounterRecord &r = b.counterResult;
            return r.ready && r.value == payload[0] * 256 + payload[1] && r.secondValue == payload[2];
        }));
    }
};

TEST_F(PowerTest, WritePayloads) {
    struct Case {
        const char *name;
        // Takes the handle as an argument, so the lambdas in the table need no capture and the
        // loop passes handle_ in.
        std::function<int(int)> call;
        uint8_t command;
        Bytes sent;
    };
    // Sixteen-bit values travel high byte first: 258 is sent as 01 02 and 772 as 03 04. Wider
    // arguments lose their upper bits, so 0x12345 becomes 23 45 and LED control 0x103 becomes 03.
    // Adj fills two bytes: 0x81 gives 01 80, while 2 leaves both at 0. Configure turns divider 24
    // into the stages 2 and 5, because 24 = 4 x 6 and the second stage is sent less one.
    const Case cases[] = {
        {"PWM: WhichPWM before ModeCntrl",
         [](int h) { return qbxPWM_Control(h, 1, 2, 3, 258, 4, 772, 5); },
         Cmd_PWM_Write_Control,
         {0x02, 0x01, 0x03, 0x01, 0x02, 0x04, 0x03, 0x04, 0x05}},
        {"PWM: cut values",
         [](int h) { return qbxPWM_Control(h, 0x101, 0x103, 0, 0x12345, 0, 0xFFFF, 0x1FF); },
         Cmd_PWM_Write_Control,
         {0x03, 0x01, 0x00, 0x23, 0x45, 0x00, 0xFF, 0xFF, 0xFF}},
        {"WriteControl",
         [](int h) { return qbxPower_WriteControl(h, 1, 0x100); },
         Cmd_Power_WriteControl,
         {0x01, 0x00}},
        {"Enable, Adj 0x81",
         [](int h) { return qbxPower_Enable(h, 1, 1, 0x81); },
         Cmd_Power_Enable,
         {0x01, 0x01, 0x01, 0x80}},
        {"Enable, Adj 2",
         [](int h) { return qbxPower_Enable(h, 0, 1, 2); },
         Cmd_Power_Enable,
         {0x00, 0x01, 0x00, 0x00}},
        {"LED control", [](int h) { return qbxLED_WriteControl(h, 0x103); }, Cmd_LED_Control, {0x03}},
        {"LED state", [](int h) { return qbxLED_SetState(h, 1, 7); }, Cmd_LED_SetState, {0x01, 0x07}},
        {"FEC control",
         [](int h) { return qbxFEC_Control(h, 100, 1, 2, 0x10005); },
         Cmd_FEC_Control,
         {0x64, 0x01, 0x02, 0x05}},
        {"FEC configure",
         [](int h) { return qbxFEC_Configure(h, 1, 0x132, 24); },
         Cmd_FEC_Control,
         {0x32, 0x01, 0x02, 0x05}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(handle_), 0);
        // Compared straight after its own call, because several rows share a command and a later
        // row would replace the payload.
        EXPECT_EQ(Sent(c.command), c.sent);
    }
    // What the adapter made of them.
    EXPECT_EQ(virt::power::Pwm(*adapter_, 2), (Bytes{0x02, 0x01, 0x03, 0x01, 0x02, 0x04, 0x03, 0x04, 0x05}));
    // The rails show the last Enable row: 3V3 argument 0, 5V0 argument 1, and Adj 2, which
    // switches the adjustable rail off again after the row with 0x81. Reordering the rows changes
    // what is expected here.
    virt::power::Rails rails = virt::power::RailsOf(*adapter_);
    EXPECT_FALSE(rails.rail3V3);
    EXPECT_TRUE(rails.rail5V0);
    EXPECT_FALSE(rails.railAdj);
    virt::power::Led led = virt::power::LedOf(*adapter_);
    EXPECT_EQ(led.control, 3);
    EXPECT_EQ(led.state, 1);
    EXPECT_EQ(led.blinkCode, 7);
    // Control and Configure send the same command, and the Configure row runs last, so the
    // interval is 0x32 and not the 100 of the row before it.
    virt::power::Counter counter = virt::power::CounterOf(*adapter_);
    EXPECT_EQ(counter.interval, 0x32);
    EXPECT_EQ(counter.stage0, 2);
    EXPECT_EQ(counter.stage1, 5);
}

// The overall divider is 2^stage0 x (stage1 + 1) with stage0 0-3, stage1 0-7,
// and the smallest stage0 wins; nothing else is accepted.
TEST_F(PowerTest, ConfigureAcceptsExactlyTheDividersTheStagesCanMake) {
    ASSERT_GE(qbxSetReceiveTimeout(2), 0);  // each refusal waits out one reply time
    int accepted = 0;
    // Accepted are 1 to 8 with stage0 0, then 10, 12, 14, 16 with 1, then 20, 24, 28, 32 with 2,
    // and 40, 48, 56, 64 with 3. The others are near misses: 36 is 4 x 9 and 72 is 8 x 9, one step
    // past what stage1 can hold.
    for (int divider : {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 14, 15, 16,  18,
                        20, 22, 24, 28, 30, 32, 36, 40, 44, 48, 56, 60, 64, 72, 80, 128, 0x10018}) {
        SCOPED_TRACE(testing::Message() << "divider " << divider);
        // Mirrors the 16-bit cut of the call: 0x10018 becomes 24 and must be accepted like 24
        // itself.
        int d = divider & 0xFFFF;
        int stage0 = -1, stage1 = -1;
        // Stops at the first stage0 that fits. For 24, the quotients 24 and 12 are above 8, then
        // 24 / 4 = 6 gives stage0 2 and stage1 5; for 8 the result is 0 and 7, not 1 and 3. The
        // test for d > 0 is needed because 0 divides evenly and would give a stage1 of -1.
        for (int s = 0; s <= 3 && stage0 < 0; ++s) {
            if (d > 0 && d % (1 << s) == 0 && d / (1 << s) <= 8) {
                stage0 = s;
                stage1 = d / (1 << s) - 1;
            }
        }
        // Emptied before each divider, so that the count of packets below belongs to this call and
        // not to an accepted divider before it.
        adapter_->ClearReceived();
        int result = qbxFEC_Configure(handle_, 1, 20, divider);
        if (stage0 < 0) {
            EXPECT_EQ(result, ERR_PARAM_OUT_OF_RANGE);
            EXPECT_EQ(adapter_->Received().size(), 0u);
            continue;
        }
        ++accepted;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Sent(Cmd_FEC_Control), (Bytes{20, 1, static_cast<uint8_t>(stage0), static_cast<uint8_t>(stage1)}));
    }
    EXPECT_EQ(accepted, 21) << "20 table entries, one of them reached through a 16-bit cut";
}

TEST_F(PowerTest, ReadStatusFoldsTheRailsIntoBits) {
    // 3V3 and the adjustable rail are on and 5V0 is off. They are bits 0, 2 and 1 of the status,
    // which gives 0b0101; the fault set below adds bit 3.
    ASSERT_EQ(qbxPower_Enable(handle_, 1, 0, 1), 0);
    EXPECT_EQ(qbxPower_ReadStatus(handle_), 0b0101);
    EXPECT_EQ(Sent(Cmd_Power_ReadStatus), (Bytes{0x00, 0x00, 0x5A, 0x5A}));
    virt::power::SetFault(*adapter_, true);
    EXPECT_EQ(qbxPower_ReadStatus(handle_), 0b1101);
    // WriteControl changes the two fixed rails alone: 3V3 goes off and 5V0 on, while the
    // adjustable rail and the fault keep their bits.
    ASSERT_EQ(qbxPower_WriteControl(handle_, 0, 1), 0);
    EXPECT_EQ(qbxPower_ReadStatus(handle_), 0b1110);

    struct Case {
        Bytes reply;
        int result;
    };
    // Reply byte n is shifted left by n and the results are added, not combined with OR: 1, 0, 1,
    // 1 gives 1 + 4 + 8 = 13. Four bytes of 0xFF give 255 x 15 = 3825 = 0xEF1, cut to 0xF1, where
    // OR would give 0xFF. Eight bytes are still taken; nine are too many.
    const Case cases[] = {
        {{0x01, 0x00, 0x01, 0x01}, 13},
        {{0x01, 0x01}, 3},  // the bytes a short reply lacks count as 0
        {{0x01}, 1},
        {{}, ERR_OPERATION_FAILED},                                // no status at all
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xF1},  // kept to 8 bits; bytes past 4 unused
        {{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, ERR_BUFFER_TOO_SMALL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "reply of " << c.reply.size() << " bytes");
        virt::power::SetStatusReply(*adapter_, c.reply);
        EXPECT_EQ(qbxPower_ReadStatus(handle_), c.result);
    }

    adapter_->FailCommand(Cmd_Power_ReadStatus, ERR_ADJ_POWER_FAIL);
    EXPECT_EQ(qbxPower_ReadStatus(handle_), ERR_ADJ_POWER_FAIL);
    adapter_->FailCommand(Cmd_Power_ReadStatus, 0);
    // The nine-byte reply of the last case is still set, yet the call returns 0, so in mode 2 the
    // status is not evaluated.
    qbxSetResponseMode(2);
    EXPECT_EQ(qbxPower_ReadStatus(handle_), 0);
    qbxSetResponseMode(1);
    virt::power::SetStatusReply(*adapter_, Bytes{0x00, 0x01, 0x00, 0x00});
    EXPECT_EQ(qbxPower_ReadStatus(handle_), 2) << "mode 2 left no stale reply behind";
}

// SetVoltageRef gives the same error for a bad handle, whereas Clock_Control looks at the handle
// first; BadHandlesSendNothing relies on that difference and leaves SetVoltageRef out.
TEST_F(PowerTest, UnimplementedFunctionsSendNothing) {
    EXPECT_EQ(qbxClock_Control(handle_, 1, 2), ERR_UNIMPLEMENTED_FUNCTION);
    EXPECT_EQ(qbxPower_SetVoltageRef(handle_, 5), ERR_UNIMPLEMENTED_FUNCTION);
    EXPECT_EQ(qbxPower_SetVoltageRef(kBadHandle, -1), ERR_UNIMPLEMENTED_FUNCTION) << "checks nothing";
    EXPECT_EQ(adapter_->Received().size(), 0u);
}

// ---- Counter results --------------------------------------------------------

TEST_F(PowerTest, GetResultAndPurgeTakeTheLatestCount) {
    // 0x12 x 256 + 0x34 = 4660. Reading takes the count out of the record, so the second call
    // finds none.
    SendCount({0x12, 0x34, 0x00});
    EXPECT_EQ(qbxFEC_GetResult(handle_), 4660);
    EXPECT_EQ(qbxFEC_GetResult(handle_), ERR_NO_DATA);

    // The third byte marks an overflow. The error replaces the count of 5, which is not returned.
    SendCount({0x00, 0x05, 0x01});
    EXPECT_EQ(qbxFEC_GetResult(handle_), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(qbxFEC_GetResult(handle_), ERR_NO_DATA) << "an overflowed count is taken too";

    SendCount({0x00, 0x01, 0x00});
    // SendCount returns after its packet is routed, so this one surely lands second. 0xFFFF is
    // also the largest count that comes back as a value.
    SendCount({0xFF, 0xFF, 0x00});
    EXPECT_EQ(qbxFEC_GetResult(handle_), 65535) << "a newer count overwrites an older one";

    SendCount({0x00, 0x07, 0x00});
    EXPECT_EQ(qbxFEC_PurgeBuffer(handle_), 0);
    EXPECT_EQ(qbxFEC_GetResult(handle_), ERR_NO_DATA);
    EXPECT_EQ(qbxFEC_PurgeBuffer(handle_), 0) << "nothing to purge";
    EXPECT_EQ(adapter_->Received().size(), 0u) << "these three send nothing";
}

TEST_F(PowerTest, CountAndReadReturnsTheAdaptersCount) {
    // 10 kHz through a 50 ms gate and divider 4.
    ASSERT_EQ(qbxFEC_Configure(handle_, 1, 50, 4), 0);
    // 10000 x 0.05 s = 500 pulses, divided by 4 = 125.
    EXPECT_EQ(qbxFEC_CountAndRead(handle_), 125);
    EXPECT_EQ(Sent(Cmd_FEC_CountAndRead), Bytes{0x00});
    EXPECT_EQ(qbxFEC_GetResult(handle_), ERR_NO_DATA) << "the count was taken";

    virt::power::SetCounterInput(*adapter_, 2e7);  // 250000 in 50 ms after the divider: more than 16 bits
    EXPECT_EQ(qbxFEC_CountAndRead(handle_), ERR_TOO_MUCH_DATA);
    // Back to an input whose count of 125 fits in 16 bits, so that the overflow flag alone can
    // cause the next error.
    virt::power::SetCounterInput(*adapter_, 10000);
    virt::power::SetOverflow(*adapter_, true);
    EXPECT_EQ(qbxFEC_CountAndRead(handle_), ERR_TOO_MUCH_DATA);
    virt::power::SetOverflow(*adapter_, false);

    // A count waiting from before is returned; the fresh one, held back
    // here so that it cannot overwrite the old one first, then stays.
    virt::power::SetCount(*adapter_, 9);
    virt::power::SetCountDelay(*adapter_, 50ms);
    SendCount({0x00, 0x07, 0x00});
    EXPECT_EQ(qbxFEC_CountAndRead(handle_), 7);
    // The delayed count of 9 must be in the record before GetResult looks, since GetResult does
    // not wait.
    ASSERT_TRUE(test::WaitForCount());
    EXPECT_EQ(qbxFEC_GetResult(handle_), 9);
    // Unless it was purged first.
    virt::power::SetCountDelay(*adapter_, 0ms);
    SendCount({0x00, 0x07, 0x00});
    EXPECT_EQ(qbxFEC_PurgeBuffer(handle_), 0);
    EXPECT_EQ(qbxFEC_CountAndRead(handle_), 9);
}

TEST_F(PowerTest, CountAndReadWaitsBrieflyForALateCount) {
    virt::power::SetCount(*adapter_, 321);
    virt::power::SetCountDelay(*adapter_, 2ms);
    EXPECT_EQ(qbxFEC_CountAndRead(handle_), 321) << "within the 25 ms after the reply";

    // Far beyond the short wait, so the call gives up with no data while the packet is still on
    // its way.
    virt::power::SetCountDelay(*adapter_, 300ms);
    EXPECT_EQ(qbxFEC_CountAndRead(handle_), ERR_NO_DATA);
    ASSERT_TRUE(test::WaitForCount());
    EXPECT_EQ(qbxFEC_GetResult(handle_), 321) << "the missed count is kept for GetResult";
}

TEST_F(PowerTest, CountAndReadReportsTheReplyAndMode2) {
    // A failure in the reply is returned as it is, without a count.
    adapter_->FailCommand(Cmd_FEC_CountAndRead, ERR_NOT_ENABLED);
    EXPECT_EQ(qbxFEC_CountAndRead(handle_), ERR_NOT_ENABLED);
    adapter_->FailCommand(Cmd_FEC_CountAndRead, 0);

    virt::power::SetCount(*adapter_, 44);
    // Mode 2 returns 0 in place of the count, but the adapter still counts and sends its packet,
    // so 44 turns up in the record a little later.
    qbxSetResponseMode(2);
    EXPECT_EQ(qbxFEC_CountAndRead(handle_), 0);
    qbxSetResponseMode(1);
    ASSERT_TRUE(test::WaitForCount());
    EXPECT_EQ(qbxFEC_GetResult(handle_), 44);
}

TEST_F(PowerTest, TraceLines) {
    // The length of a capture in which nothing is called. Cutting that much from the front leaves
    // the text of the calls below.
    size_t before = test::TraceOf([] {}).size();
    // The traced values are those after the 16-bit cut: 0x10102 shows as 0x0102, 0x10032 as 50 and
    // 0x10004 as 4. The second purge finds an empty record on purpose, for the count of purge
    // lines further down.
    std::string text = test::TraceOf([&] {
                           ASSERT_EQ(qbxPWM_Control(handle_, 1, 2, 3, 0x10102, 4, 772, 5), 0);
                           ASSERT_EQ(qbxFEC_Configure(handle_, 1, 0x10032, 0x10004), 0);
                           SendCount({0x00, 0x07, 0x00});
                           ASSERT_EQ(qbxFEC_PurgeBuffer(handle_), 0);
                           ASSERT_EQ(qbxFEC_PurgeBuffer(handle_), 0);
                           ASSERT_EQ(qbxFEC_GetResult(handle_), ERR_NO_DATA);
                           ASSERT_EQ(qbxPower_SetVoltageRef(handle_, 0x4242), ERR_UNIMPLEMENTED_FUNCTION);
                       }).substr(before);
    for (const char *line : {
             "qbxPWM_Control(handle=0x00003010, ModeCntrl=1, WhichPWM=2, InputDiv=3, CompReg0=0x0102, OutMode1=4, "
             "CompReg1=0x0304, InputDivEX=5)",
             "qbxFEC_Configure(handle=0x00003010, nEnable=1, nInterval=50, nDivider=4)",
             "qbxFEC_PurgeBuffer(handle=0x00003010 [",  // the format has no closing parenthesis
             "qbxFEC_GetResult(handle=0x00003010 [",
             "Error: variable 'ret' set to -34",
             "Returning value -29",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    size_t purged = 0;
    // Counts the occurrences, because a plain search could not tell one purge line from two.
    for (size_t at = text.find("Response purged."); at != std::string::npos;
         at = text.find("Response purged.", at + 1)) {
        ++purged;
    }
    EXPECT_EQ(purged, 1u) << "one line for the one count purged, none for the empty purge";
    EXPECT_EQ(text.find("qbxPower_SetVoltageRef"), std::string::npos) << "no entry line of its own";
}

TEST_F(PowerTest, BadHandlesSendNothing) {
    // Some rows have a second reason to fail, which shows that the handle is checked first:
    // divider 9 is out of range and Clock_Control is unimplemented, yet both must report the
    // handle.
    const std::function<int()> calls[] = {
        [] { return qbxPWM_Control(kBadHandle, 0, 0, 0, 0, 0, 0, 0); },
        [] { return qbxPower_WriteControl(kBadHandle, 1, 1); },
        [] { return qbxPower_Enable(0, 1, 1, 1); },
        [] { return qbxPower_ReadStatus(-5); },
        [] { return qbxLED_WriteControl(kBadHandle, 1); },
        [] { return qbxLED_SetState(kBadHandle, 1, 1); },
        [] { return qbxClock_Control(kBadHandle, 1, 1); },
        [] { return qbxFEC_Control(kBadHandle, 1, 1, 0, 0); },
        [] { return qbxFEC_Configure(kBadHandle, 1, 1, 9); },
        [] { return qbxFEC_PurgeBuffer(kBadHandle); },
        [] { return qbxFEC_CountAndRead(kBadHandle); },
        [] { return qbxFEC_GetResult(kBadHandle); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_EQ(calls[i](), ERR_INVALID_HANDLE) << "call " << i;
    }
    EXPECT_EQ(adapter_->Received().size(), 0u);
}

}  // namespace
