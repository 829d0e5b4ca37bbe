// ADC, DAC and digital capture exports against the virtual adapter: the
// payloads for both controller types, single conversions, streamed
// acquisitions and captures through the library-wide queues, the status
// records and the asynchronous completion callback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "link/AsyncBuffers.h"
#include "link/Commands.h"
#include "support/AsyncQueues.h"
#include "support/EventLog.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"
#include "virtual/AnalogTargets.h"

using namespace qbx;
using namespace qbx::link;
using namespace std::chrono_literals;
using virt::Bytes;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBadHandle = 0x3016;

class AnalogTest : public test::OpenAdapterFixture {
protected:
    explicit AnalogTest(std::string adapters = "QBT0001:latency_us=0") : OpenAdapterFixture(std::move(adapters)) {}
};

// ---- DAC --------------------------------------------------------------------

class DacTest : public AnalogTest {
protected:
    DacTest() : AnalogTest("QBT0001:latency_us=0,QBV0002:latency_us=0:type=2") {}
};

TEST_F(DacTest, PayloadsFollowTheControllerType) {
    int quobrix = handle_;
    auto vantorb = Adapter("QBV0002");
    int vantorbHandle = Open("QBV0002");
    ASSERT_GT(vantorbHandle, 0);

    enum Call { Write, SetValue, SetVoltage };
    struct Case {
        bool onVantorb;
        Call call;
        int which, mode, value;
        int result;
        Bytes sent;                         // empty: nothing may reach the adapter
        int address, channel, mode_, code;  // the virtual DAC's output afterwards
    };
    const Case cases[] = {
        {false, Write, 1, 2, 0xAB, 0, {0x4D, 0x02, 0x2A, 0xB0}, 0x4D, 1, 2, 0xAB},
        {false, Write, 0, 0x1F, 0x1AB, 0, {0x4C, 0x02, 0xFA, 0xB0}, 0x4C, 0, 0xF, 0xAB},
        {false, SetValue, 1, 0, 0x5C, 0, {0x4D, 0x02, 0x05, 0xC0}, 0x4D, 1, 0, 0x5C},
        {false, SetVoltage, 0, 0, 0x1FF, 0, {0x4C, 0x02, 0x0F, 0xF0}, 0x4C, 0, 0, 0xFF},
        {false, SetValue, 2, 0, 5, ERR_PARAM_OUT_OF_RANGE, {}, 0, 0, 0, 0},
        {false, Write, -1, 0, 5, ERR_PARAM_OUT_OF_RANGE, {}, 0, 0, 0, 0},
        {true, Write, 1, 2, 0xAB, 0, {0x4E, 0x03, 0x12, 0xAB, 0x00}, 0x4E, 1, 0, 0xAB},
        {true, SetValue, 2, 0, 5, 0, {0x4E, 0x03, 0x14, 0x05, 0x00}, 0x4E, 2, 0, 5},
        {true, SetVoltage, 0, 0, 0x180, 0, {0x4E, 0x03, 0x10, 0x80, 0x00}, 0x4E, 0, 0, 0x80},
        {true, SetValue, 3, 0, 5, ERR_PARAM_OUT_OF_RANGE, {}, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.onVantorb ? "type 2" : "type 1") << " call " << c.call << " which "
                                        << c.which << " value " << c.value);
        auto &adapter = c.onVantorb ? vantorb : adapter_;
        int handle = c.onVantorb ? vantorbHandle : quobrix;
        adapter->ClearReceived();
        int result = c.call == Write      ? qbxDACs_Write(handle, c.which, c.mode, c.value)
                     : c.call == SetValue ? qbxDAC_SetValue(handle, c.which, c.value)
                                          : qbxDAC_SetVoltage(handle, c.which, c.value);
        EXPECT_EQ(result, c.result);
        if (c.sent.empty()) {
            EXPECT_EQ(adapter->Received().size(), 0u);
            continue;
        }
        auto request = adapter->LastReceived(Cmd_Local_I2C_Write);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->payload, c.sent);
        auto output = virt::analog::Dac(*adapter, c.address, c.channel);
        ASSERT_TRUE(output);
        EXPECT_EQ(output->mode, c.mode_);
        EXPECT_EQ(output->value, c.code);
    }
}

// ---- ADC configuration and single conversions -------------------------------

TEST_F(AnalogTest, ConfigurationPayloads) {
    struct Case {
        const char *name;
        std::function<int(int)> call;
        uint8_t command;
        Bytes sent;
    };
    const Case cases[] = {
        {"Control",
         [](int h) { return qbxADC_Control(h, 1, 0, 3, 0x104, 7); },
         Cmd_ADC_Control,
         {0x01, 0x00, 0x03, 0x04, 0x07}},
        {"Enable", [](int h) { return qbxADC_Enable(h, 2, 0x101); }, Cmd_ADC_Enable, {0x02, 0x01}},
        {"SetReference 5", [](int h) { return qbxADC_SetReference(h, 5); }, Cmd_ADC_SetReference, {0x01}},
        {"SetReference 0x10007", [](int h) { return qbxADC_SetReference(h, 0x10007); }, Cmd_ADC_SetReference, {0x03}},
        {"Acquire",
         [](int h) { return qbxADC_Acquire(h, 0x012345, 1000); },
         Cmd_ADC_Acquire,
         {0x01, 0x23, 0x45, 0x03, 0xE8}},
        {"AcquireTriggered",
         [](int h) { return qbxADC_AcquireTriggered(h, 0x7A0B0C, 0x10002, 0x1FF); },
         Cmd_ADC_AcquireTriggered,
         {0x7A, 0x0B, 0x0C, 0x00, 0x02, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(handle_), 0);
        EXPECT_EQ(Sent(c.command), c.sent);
    }
    EXPECT_EQ(virt::analog::Reference(*adapter_), 3);
    EXPECT_TRUE(virt::analog::ChannelEnabled(*adapter_, 0));
    EXPECT_FALSE(virt::analog::ChannelEnabled(*adapter_, 1));
    EXPECT_TRUE(virt::analog::ChannelEnabled(*adapter_, 2)) << "enabled by Control and by Enable";
}

TEST_F(AnalogTest, ConvertAndReadStoresTheCommandByteAndAtMostNBytes) {
    // Channels 0, 1 and 3 enabled: a reply of 6 bytes, 34 12 78 56 BC 9A.
    ASSERT_EQ(qbxADC_Control(handle_, 1, 1, 0, 1, 0), 0);
    virt::analog::SetChannelLevel(*adapter_, 0, 0x1234);
    virt::analog::SetChannelLevel(*adapter_, 1, 0x5678);
    virt::analog::SetChannelLevel(*adapter_, 3, 0x9ABC);
    const Bytes reply = {0x1A, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};

    struct Case {
        int nBytes;
        bool nullData;
        int result;
        size_t stored;
    };
    const Case cases[] = {
        {4, false, 4, 4},
        {7, false, 7, 7},
        {10, false, 7, 7},
        {0x107, false, 7, 7},  // cut to 8 bits
        {0, false, 0, 0},
        {8, true, 0, 0},
        {1, false, ERR_BUFFER_TOO_SMALL, 0},
        {3, false, ERR_BUFFER_TOO_SMALL, 0},  // the reply is longer than nBytes + 2
        {63, false, ERR_PARAM_OUT_OF_RANGE, 0},
        {255, false, ERR_PARAM_OUT_OF_RANGE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "nBytes " << c.nBytes << (c.nullData ? " null Data" : ""));
        adapter_->ClearReceived();
        uint8_t data[80];
        std::memset(data, 0xEE, sizeof data);
        EXPECT_EQ(qbxADC_ConvertAndRead(handle_, c.nBytes, c.nullData ? nullptr : data), c.result);
        EXPECT_EQ(Sent(Cmd_ADC_ConvertAndRead), Bytes{0x00});
        EXPECT_EQ(Bytes(data, data + c.stored), Bytes(reply.begin(), reply.begin() + static_cast<long>(c.stored)));
        EXPECT_EQ(data[c.stored], 0xEE) << "nothing beyond what was stored";
    }

    // Each refusal above consumed its reply: a new conversion gets its own.
    virt::analog::SetChannelLevel(*adapter_, 0, 0x4321);
    uint8_t data[8] = {};
    ASSERT_EQ(qbxADC_ConvertAndRead(handle_, 3, data + 0), ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(qbxADC_ConvertAndRead(handle_, 8, data), 7);
    EXPECT_EQ(data[1], 0x21);
    EXPECT_EQ(data[2], 0x43);

    qbxSetResponseMode(2);
    std::memset(data, 0xEE, sizeof data);
    EXPECT_EQ(qbxADC_ConvertAndRead(handle_, 8, data), 0);
    EXPECT_EQ(data[0], 0xEE);
    qbxSetResponseMode(1);
    EXPECT_EQ(qbxADC_ConvertAndRead(handle_, 8, data), 7) << "mode 2 left no stale reply behind";
}

// ---- Streamed acquisition ---------------------------------------------------

test::EventLog *deliveries = nullptr;

void QBX_CALL RecordDelivery(int channel, int value) { deliveries->Add(channel, value); }

TEST_F(AnalogTest, AcquisitionStreamsTheWaveformAndCallsBackOnTheCallbackThread) {
    test::EventLog seen;
    deliveries = &seen;
    uint8_t clientBuffer[64];
    std::memset(clientBuffer, 0x5A, sizeof clientBuffer);
    ASSERT_EQ(qbxADC_AcquireAsyncSetup(handle_, clientBuffer, sizeof clientBuffer,
                                       reinterpret_cast<void *>(&RecordDelivery)),
              0);
    EXPECT_EQ(adapter_->Received().size(), 0u) << "registration sends nothing";
    ASSERT_EQ(qbxADC_SetReference(handle_, 2), 0);
    virt::analog::SetAdcWaveform(*adapter_, 250, 3000, 30000);

    constexpr int kSamples = 100;  // four packets, the last one short
    ASSERT_EQ(qbxADC_Acquire(handle_, 100, kSamples), 0);
    ASSERT_TRUE(seen.WaitForCount(1));
    test::Event first = seen.Events()[0];
    EXPECT_EQ(first.channel, 6);
    EXPECT_EQ(first.value, 1);
    EXPECT_NE(first.thread, std::this_thread::get_id());

    unsigned short samples[2 * kSamples];
    ASSERT_EQ(qbxADC_GetData(handle_, 0, 2 * kSamples, samples), kSamples);
    for (int k = 0; k < kSamples; ++k) {
        ASSERT_EQ(samples[k], virt::analog::AdcSample(*adapter_, 100, k)) << "sample " << k;
    }
    EXPECT_NE(samples[0], samples[5]) << "the samples follow the sine";
    EXPECT_EQ(qbxADC_GetData(handle_, 0, 1, samples), ERR_RECEIVE_BUFFER_EMPTY);

    uint8_t status[12];
    std::memset(status, 0xEE, sizeof status);
    ASSERT_EQ(qbxADC_GetStatus(handle_, status), 9);
    EXPECT_EQ(Bytes(status, status + 10), (Bytes{1, 0, kSamples, 1, 0, 0, 100, 0, 2, 0xEE}));
    EXPECT_EQ(clientBuffer[0], 0x5A) << "the registered buffer is never written";

    deliveries = nullptr;
    qbxClose(handle_);  // the callback thread is joined before seen goes away
}

TEST_F(AnalogTest, TriggeredAcquisitionWaitsForItsTrigger) {
    virt::analog::SetTriggerDelay(*adapter_, 20ms);
    ASSERT_EQ(qbxADC_AcquireTriggered(handle_, 10, 30, 4), 0);
    ASSERT_TRUE(WaitForBuffers(Clock::now() + 5s, [](AsyncBuffers &b) { return b.adcStatusRecord[3] != 0; }));
    unsigned short samples[40];
    EXPECT_EQ(qbxADC_GetData(handle_, 0, 40, samples), 30);
    uint8_t status[9];
    ASSERT_EQ(qbxADC_GetStatus(handle_, status), 9);
    EXPECT_EQ(Bytes(status, status + 9), (Bytes{2, 0, 30, 1, 0, 0, 10, 4, 0}));
}

TEST_F(AnalogTest, ANewAcquisitionReplacesTheRunningOne) {
    ASSERT_EQ(qbxADC_Acquire(handle_, 1000, 2000), 0);  // two seconds of samples
    ASSERT_EQ(qbxADC_Acquire(handle_, 7, 40), 0);
    ASSERT_TRUE(WaitForBuffers(Clock::now() + 5s, [](AsyncBuffers &b) { return b.adcStatusRecord[3] != 0; }));
    unsigned short samples[100];
    ASSERT_EQ(qbxADC_GetData(handle_, 0, 100, samples), 40);
    for (int k = 0; k < 40; ++k) {
        ASSERT_EQ(samples[k], virt::analog::AdcSample(*adapter_, 7, k)) << "sample " << k;
    }
}

// ---- The queues: both read exports take the same way -------------------------

struct QueueCase {
    const char *name;
    uint8_t dataCommand;
    ByteRing AsyncBuffers::*queue;
    std::function<int(int handle, int offset, int count, unsigned short *buffer)> read;
};

const QueueCase kQueues[] = {
    {"ADC", Cmd_ADC_GetData, &AsyncBuffers::adcDataQueue,
     [](int h, int offset, int count, unsigned short *buffer) { return qbxADC_GetData(h, offset, count, buffer); }},
    {"capture", Cmd_Digital_GetData, &AsyncBuffers::captureDataQueue,
     [](int h, int, int count, unsigned short *buffer) { return qbxDigital_GetData(h, count, buffer); }},
};

TEST_F(AnalogTest, ReadsTakeWholeWordsFromTheOldestAndTheOddByteAlong) {
    for (const QueueCase &q : kQueues) {
        SCOPED_TRACE(q.name);
        adapter_->SendPayload(q.dataCommand, {0x01, 0x02, 0x03, 0x04, 0x05});
        ASSERT_TRUE(test::WaitForQueued(q.queue, 5));
        unsigned short words[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
        EXPECT_EQ(q.read(handle_, 100, 4, words), 2);
        EXPECT_EQ(words[0], 0x0201) << "the first byte lands at the lower address";
        EXPECT_EQ(words[1], 0x0403);
        uint8_t third[2];
        std::memcpy(third, &words[2], 2);
        EXPECT_EQ(third[0], 0x05) << "the odd byte is taken too";
        EXPECT_EQ(words[3], 0xEEEE);
        EXPECT_EQ(q.read(handle_, 0, 4, words), ERR_RECEIVE_BUFFER_EMPTY);

        // nOffset does not move the start; counts are 16 bits.
        for (int offset : {0, 100}) {
            adapter_->SendPayload(q.dataCommand, {0x11, 0x22, 0x33, 0x44});
            ASSERT_TRUE(test::WaitForQueued(q.queue, 4));
            unsigned short pair[2] = {};
            EXPECT_EQ(q.read(handle_, offset, 0x10002, pair), 2);
            EXPECT_EQ(pair[0], 0x2211);
            EXPECT_EQ(pair[1], 0x4433);
        }

        // A null buffer and a zero count take nothing.
        adapter_->SendPayload(q.dataCommand, {0xA1, 0xA2});
        ASSERT_TRUE(test::WaitForQueued(q.queue, 2));
        EXPECT_EQ(q.read(handle_, 0, 1, nullptr), ERR_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(q.read(handle_, 0, 0, words), ERR_RECEIVE_BUFFER_EMPTY);
        EXPECT_EQ(q.read(handle_, 0, 0, nullptr), ERR_RECEIVE_BUFFER_EMPTY);
        EXPECT_EQ(q.read(handle_, 0, 4, words), 1);
        EXPECT_EQ(words[0], 0xA2A1);
    }
    EXPECT_EQ(adapter_->Received().size(), 0u) << "the reads send nothing";
}

TEST_F(AnalogTest, ReadsNeedFirmware2_5_2_3) {
    Reopen(2, 5, 2, 2);
    for (const QueueCase &q : kQueues) {
        SCOPED_TRACE(q.name);
        adapter_->SendPayload(q.dataCommand, {0x01, 0x02});
        ASSERT_TRUE(test::WaitForQueued(q.queue, 2));
        unsigned short word = 0;
        EXPECT_EQ(q.read(handle_, 0, 1, &word), ERR_UNIMPLEMENTED_FUNCTION);
    }
    Reopen(2, 5, 2, 3);
    for (const QueueCase &q : kQueues) {
        unsigned short word = 0;
        EXPECT_EQ(q.read(handle_, 0, 1, &word), 1) << q.name << ": nothing was taken before";
        EXPECT_EQ(word, 0x0201);
    }
}

// ---- Status records ---------------------------------------------------------

TEST_F(AnalogTest, StatusRecordsAndWhatTheStartsClear) {
    struct Case {
        const char *name;
        uint8_t statusCommand;
        std::function<int(int, unsigned char *)> get;
        std::function<int(int)> start;
        bool clearsByte3;
    };
    const Case cases[] = {
        {"Acquire", Cmd_ADC_GetStatus, qbxADC_GetStatus, [](int h) { return qbxADC_Acquire(h, 1000000, 10); }, true},
        {"AcquireTriggered", Cmd_ADC_GetStatus, qbxADC_GetStatus,
         [](int h) { return qbxADC_AcquireTriggered(h, 1000000, 10, 1); }, false},
        {"Capture", Cmd_Digital_GetStatus, qbxDigital_GetStatus,
         [](int h) { return qbxDigital_Capture(h, 16, 60000) >= 0 ? 0 : -1; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes record = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0xAA};  // ten: only nine are kept
        adapter_->SendPayload(c.statusCommand, record);
        ASSERT_TRUE(WaitForBuffers(Clock::now() + 5s, [&](AsyncBuffers &b) {
            return (c.statusCommand == Cmd_ADC_GetStatus ? b.adcStatusRecord : b.captureStatusRecord)[3] == 6;
        }));
        uint8_t status[10];
        std::memset(status, 0xEE, sizeof status);
        EXPECT_EQ(c.get(handle_, status), 9);
        EXPECT_EQ(Bytes(status, status + 10), (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0xEE}));
        EXPECT_EQ(c.get(handle_, nullptr), ERR_PARAM_OUT_OF_RANGE);

        // A slow acquisition: its own status comes much later.
        ASSERT_EQ(c.start(handle_), 0);
        ASSERT_EQ(c.get(handle_, status), 9);
        EXPECT_EQ(Bytes(status, status + 9),
                  (Bytes{9, 8, 7, static_cast<uint8_t>(c.clearsByte3 ? 0 : 6), 5, 4, 3, 2, 1}));
    }
}

// ---- Digital capture --------------------------------------------------------

TEST_F(AnalogTest, CaptureFrequencyIsRoundedToTheAdaptersSteps) {
    struct Case {
        unsigned frequency;
        int result;
        Bytes sent;  // empty: refused, nothing sent
    };
    const Case cases[] = {
        {1001, 1000, {0x00, 0xFA, 0x00, 0x05}},
        {262143, 333333, {0xFF, 0xFF, 0x00, 0x05}},
        {16, 16, {0x00, 0x04, 0x00, 0x05}},
        {4099, 4098, {0x04, 0x00, 0x00, 0x05}},  // 4096 Hz: a whole 244 us period gives 4098 Hz
        {15, ERR_PARAM_OUT_OF_RANGE, {}},
        {262144, ERR_PARAM_OUT_OF_RANGE, {}},
        {0xFFFFFFFFu, ERR_PARAM_OUT_OF_RANGE, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "frequency " << c.frequency);
        adapter_->ClearReceived();
        EXPECT_EQ(qbxDigital_Capture(handle_, c.frequency, 0x10005), c.result);
        if (c.sent.empty()) {
            EXPECT_EQ(adapter_->Received().size(), 0u);
        } else {
            EXPECT_EQ(Sent(Cmd_Digital_Capture), c.sent);
        }
    }
}

TEST_F(AnalogTest, CaptureStreamsPackedInputWords) {
    virt::analog::SetCaptureWaveform(*adapter_, 130);
    // 4000 Hz for 120 ms: 480 samples, 30 words, two packets.
    ASSERT_EQ(qbxDigital_Capture(handle_, 4000, 120), 4000);
    ASSERT_TRUE(WaitForBuffers(Clock::now() + 5s, [](AsyncBuffers &b) { return b.captureStatusRecord[3] != 0; }));
    unsigned short words[64];
    ASSERT_EQ(qbxDigital_GetData(handle_, 64, words), 30);
    bool changes = false;
    for (int k = 0; k < 30; ++k) {
        ASSERT_EQ(words[k], virt::analog::CaptureWord(*adapter_, 4000, k)) << "word " << k;
        changes = changes || words[k] != words[0];
    }
    EXPECT_TRUE(changes) << "the input toggles";
    EXPECT_EQ(words[0] & 1, 1) << "the square wave starts high, in bit 0";
    uint8_t status[9];
    ASSERT_EQ(qbxDigital_GetStatus(handle_, status), 9);
    EXPECT_EQ(Bytes(status, status + 9), (Bytes{1, 0, 30, 1, 0x00, 0x0F, 0xA0, 0, 120}));
}

// The rate a capture reports is the one its samples are taken at: the
// timeframe holds rate x timeframe samples, however the whole-microsecond
// period rounds the rate asked for.
TEST_F(AnalogTest, CaptureTakesTheSamplesOfTheRateItReports) {
    struct Case {
        unsigned frequency;
        int timeframeMs, rate;
    } cases[] = {{262143, 5, 333333}, {16000, 4, 16129}, {4099, 120, 4098}, {1000, 40, 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "frequency " << c.frequency);
        ASSERT_EQ(qbxDigital_Capture(handle_, c.frequency, c.timeframeMs), c.rate);
        ASSERT_TRUE(WaitForBuffers(Clock::now() + 5s, [](AsyncBuffers &b) { return b.captureStatusRecord[3] != 0; }));
        long samples = static_cast<long>(c.timeframeMs) * c.rate / 1000;
        std::vector<unsigned short> words(200);
        EXPECT_EQ(qbxDigital_GetData(handle_, static_cast<int>(words.size()), words.data()), (samples + 15) / 16);
    }
}

// ---- Trace lines ------------------------------------------------------------

TEST_F(AnalogTest, TraceLines) {
    Bytes seventeen;
    for (uint8_t i = 0; i < 17; ++i) {
        seventeen.push_back(i);
        seventeen.push_back(0xA0);
    }
    unsigned short words[32];
    uint8_t status[9];
    std::string text = test::TraceOf([&] {
        ASSERT_EQ(qbxADC_AcquireTriggered(handle_, 1000000, 2, 3), 0);
        adapter_->SendPayload(Cmd_ADC_GetData, seventeen);
        ASSERT_TRUE(test::WaitForQueued(&AsyncBuffers::adcDataQueue, seventeen.size()));
        ASSERT_EQ(qbxADC_GetData(handle_, 0x10064, 0x10020, words), 17);
        adapter_->SendPayload(Cmd_Digital_GetData, {0x34, 0x12, 0x78, 0x56});
        ASSERT_TRUE(test::WaitForQueued(&AsyncBuffers::captureDataQueue, 4));
        ASSERT_EQ(qbxDigital_GetData(handle_, 8, words), 2);
        adapter_->SendPayload(Cmd_ADC_GetStatus, {1, 2, 3, 0, 5, 6, 7, 8, 9});
        ASSERT_TRUE(WaitForBuffers(Clock::now() + 5s, [](AsyncBuffers &b) { return b.adcStatusRecord[8] == 9; }));
        ASSERT_EQ(qbxADC_GetStatus(handle_, status), 9);
        ASSERT_EQ(qbxDAC_SetVoltage(handle_, 1, 0x1FF), 0);
    });
    for (const char *line : {
             "qbxADC_Acquire(handle=0x00003010, nInterval=1000000, nSamples=2, nTrigger=3)",
             "qbxADC_GetData(handle=0x00003010, nOffset=100, nSamples=32, buffer=0x",
             "Data: A000 A001 A002 A003 A004 A005 A006 A007 A008 A009 A00A A00B A00C A00D A00E A00F ... [",
             "qbxDigital_GetData(handle=0x00003010, nBytes=8, buffer=0x",
             "Data: 1234 5678  [",
             "Returned 9 bytes:  01 02 03 00 05 06 07 08 09 [",
             "qbxDAC_SetValue(handle=0x00003010, WhichDAC=1, Value=255)",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("qbxADC_AcquireTriggered("), std::string::npos) << "its entry line names qbxADC_Acquire";
}

// ---- Handles ----------------------------------------------------------------

TEST_F(AnalogTest, BadHandlesSendNothing) {
    unsigned short words[4];
    uint8_t bytes[16];
    const std::function<int()> calls[] = {
        [] { return qbxDACs_Write(kBadHandle, 0, 0, 1); },
        [] { return qbxDAC_SetValue(kBadHandle, 0, 1); },
        [] { return qbxDAC_SetVoltage(0, 0, 1); },
        [] { return qbxADC_Control(-1, 1, 1, 1, 1, 1); },
        [&] { return qbxADC_ConvertAndRead(kBadHandle, 8, bytes); },
        [] { return qbxADC_Enable(kBadHandle, 0, 1); },
        [&] { return qbxADC_AcquireAsyncSetup(kBadHandle, bytes, 16, nullptr); },
        [] { return qbxADC_Acquire(kBadHandle, 1, 1); },
        [] { return qbxADC_AcquireTriggered(kBadHandle, 1, 1, 1); },
        [&] { return qbxADC_GetData(kBadHandle, 0, 4, words); },
        [&] { return qbxADC_GetStatus(kBadHandle, bytes); },
        [] { return qbxADC_SetReference(kBadHandle, 1); },
        [] { return qbxDigital_Capture(kBadHandle, 1000, 1); },
        [&] { return qbxDigital_GetData(kBadHandle, 4, words); },
        [&] { return qbxDigital_GetStatus(kBadHandle, bytes); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_EQ(calls[i](), ERR_INVALID_HANDLE) << "call " << i;
    }
    EXPECT_EQ(adapter_->Received().size(), 0u);
}

}  // namespace
