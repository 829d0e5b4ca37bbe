// SPI and UART exports against the virtual adapter: payloads, the SPI reply
// handling, UART settings, the unacknowledged commands, firmware gates, the
// loopback echo and the library-wide receive queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <numeric>

#include "link/AsyncBuffers.h"
#include "link/Commands.h"
#include "support/AsyncQueues.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"
#include "virtual/SpiUartTargets.h"

using namespace qbx;
using namespace qbx::link;
using namespace std::chrono_literals;
using virt::Bytes;
using Clock = std::chrono::steady_clock;

namespace {

Bytes Sequence(size_t n, uint8_t first = 0) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

class SpiUartTest : public test::OpenAdapterFixture {
protected:
    // Reads until n bytes came or the limit passed.
    Bytes ReadUart(size_t n, std::chrono::milliseconds limit = 5s) {
        Bytes got;
        auto deadline = Clock::now() + limit;
        while (got.size() < n && Clock::now() < deadline) {
            uint8_t buffer[255];
            int count = qbxUART_Read(handle_, 255, buffer);
            EXPECT_GE(count, 0);
            if (count < 0) {
                break;
            }
            got.insert(got.end(), buffer, buffer + count);
        }
        return got;
    }
};

// ---- SPI ----

TEST_F(SpiUartTest, SpiControlSendsTheLowBytesInOrder) {
    EXPECT_EQ(qbxSPI_Control(handle_, 1, 0, 1, 0x102, 1, 0, 0x1234, 0x156), 0);
    EXPECT_EQ(Sent(Cmd_SPI_Control), (Bytes{1, 0, 1, 2, 1, 0, 0x34, 0x56}));
}

TEST_F(SpiUartTest, SpiWriteAndReadShiftsOutAndStoresWhatCameIn) {
    uint8_t data[8] = {0x10, 0x20, 0x30, 0x40, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(qbxSPI_WriteAndRead(handle_, 0x104, data), 4);  // nBytes cut to 4
    EXPECT_EQ(Sent(Cmd_SPI_WriteAndRead), (Bytes{4, 0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(0, std::memcmp(data, "\x10\x20\x30\x40\xAA", 5));  // loopback

    virt::SetSpiResponder(*adapter_, [](const Bytes &out) {
        Bytes in = out;
        for (uint8_t &b : in) {
            b = static_cast<uint8_t>(~b);
        }
        return in;
    });
    EXPECT_EQ(qbxSPI_WriteAndRead(handle_, 4, data), 4);
    EXPECT_EQ(0, std::memcmp(data, "\xEF\xDF\xCF\xBF\xAA", 5));
    virt::SetSpiResponder(*adapter_, nullptr);

    uint8_t big[53];
    std::memset(big, 0x5A, sizeof big);
    EXPECT_EQ(qbxSPI_WriteAndRead(handle_, 53, big), 53);
    EXPECT_EQ(Sent(Cmd_SPI_WriteAndRead).size(), 54u);
}

TEST_F(SpiUartTest, SpiStoresNoMoreThanAskedForOrCarried) {
    struct Case {
        const char *name;
        Bytes reply;
        int result;
        Bytes stored;  // the first bytes of Data afterwards
    } cases[] = {
        {"count as asked", {4, 1, 2, 3, 4}, 4, {1, 2, 3, 4, 0xAA}},
        {"fewer read", {2, 1, 2}, 2, {1, 2, 0x30, 0x40, 0xAA}},
        {"count beyond the reply", {10, 1, 2}, 2, {1, 2, 0x30, 0x40, 0xAA}},
        {"count beyond nBytes", {5, 1, 2, 3, 4}, 4, {1, 2, 3, 4, 0xAA}},
        {"count 0", {0}, ERR_RECEIVE_BUFFER_EMPTY, {0x10, 0x20, 0x30, 0x40, 0xAA}},
        {"no count byte", {}, ERR_RECEIVE_BUFFER_EMPTY, {0x10, 0x20, 0x30, 0x40, 0xAA}},
        {"more carried than asked", {5, 1, 2, 3, 4, 5}, 4, {1, 2, 3, 4, 0xAA}},
        {"reply larger than asked", {6, 1, 2, 3, 4, 5, 6}, ERR_BUFFER_TOO_SMALL, {0x10, 0x20, 0x30, 0x40, 0xAA}},
    };
    for (const Case &c : cases) {
        Answer(Cmd_SPI_WriteAndRead, c.reply);
        uint8_t data[8] = {0x10, 0x20, 0x30, 0x40, 0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(qbxSPI_WriteAndRead(handle_, 4, data), c.result) << c.name;
        EXPECT_EQ(Bytes(data, data + 5), c.stored) << c.name;
    }
}

TEST_F(SpiUartTest, SpiRefusals) {
    EXPECT_EQ(qbxSPI_WriteAndRead(handle_, 4, nullptr), ERR_PARAM_OUT_OF_RANGE);
    uint8_t data[54] = {};
    EXPECT_EQ(qbxSPI_WriteAndRead(handle_, 54, data), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(adapter_->ReceivedCount(Cmd_SPI_WriteAndRead), 0u);
    EXPECT_EQ(qbxSPI_WriteAndRead(0x3015, 4, data), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxSPI_Control(0, 0, 0, 0, 0, 0, 0, 0, 0), ERR_INVALID_HANDLE);
    EXPECT_TRUE(adapter_->Received().empty());
    adapter_->FailCommand(Cmd_SPI_WriteAndRead, ERR_SPI_WRITE_READ_ERROR);
    EXPECT_EQ(qbxSPI_WriteAndRead(handle_, 4, data), ERR_SPI_WRITE_READ_ERROR);
}

TEST_F(SpiUartTest, SpiInResponseModeTwoLeavesDataAndConsumesTheReply) {
    virt::SetSpiResponder(*adapter_, [](const Bytes &out) { return Bytes(out.size(), 0x77); });
    ASSERT_EQ(qbxSetResponseMode(2), 1);
    uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(qbxSPI_WriteAndRead(handle_, 4, data), 0);
    EXPECT_EQ(0, std::memcmp(data, "\x01\x02\x03\x04", 4));
    ASSERT_EQ(qbxSetResponseMode(1), 2);
    // A new exchange gets its own reply, not the one left over.
    virt::SetSpiResponder(*adapter_, [](const Bytes &out) { return Bytes(out.size() - 1, 0x66); });
    EXPECT_EQ(qbxSPI_WriteAndRead(handle_, 4, data), 3);
    EXPECT_EQ(0, std::memcmp(data, "\x66\x66\x66\x04", 4));
}

// ---- UART settings ----

TEST_F(SpiUartTest, UartControlChecksTheCodes) {
    struct Case {
        int codes[5];
        int result;
    } cases[] = {
        {{4, 1, 1, 1, 1}, 0},
        {{11, 2, 0, 0, 0}, 0},
        {{99, 0, 0, 0, 0}, 0},
        {{12, 0, 0, 0, 0}, ERR_PARAM_OUT_OF_RANGE},
        {{-1, 0, 0, 0, 0}, ERR_PARAM_OUT_OF_RANGE},
        {{0, 3, 0, 0, 0}, ERR_PARAM_OUT_OF_RANGE},
        {{0, 0, 2, 0, 0}, ERR_PARAM_OUT_OF_RANGE},
        {{0, 0, 0, 2, 0}, ERR_PARAM_OUT_OF_RANGE},
        {{0, 0, 0, 0, 2}, ERR_PARAM_OUT_OF_RANGE},
        {{0x104, 0, 0, 0, 0}, ERR_PARAM_OUT_OF_RANGE},
    };
    for (const Case &c : cases) {
        adapter_->ClearReceived();
        const int *k = c.codes;
        EXPECT_EQ(qbxUART_Control(handle_, k[0], k[1], k[2], k[3], k[4]), c.result) << k[0] << " " << k[1];
        if (c.result == 0) {
            Bytes expected = {static_cast<uint8_t>(k[0]), static_cast<uint8_t>(k[1]), static_cast<uint8_t>(k[2]),
                              static_cast<uint8_t>(k[3]), static_cast<uint8_t>(k[4]), 0};
            EXPECT_EQ(Sent(Cmd_UART_Control), expected);
        } else {
            EXPECT_TRUE(adapter_->Received().empty());
        }
    }
    EXPECT_EQ(qbxUART_Control(0x3015, 4, 0, 0, 0, 0), ERR_INVALID_HANDLE);
}

TEST_F(SpiUartTest, UartSettingsReachTheTarget) {
    ASSERT_EQ(qbxUART_Control(handle_, 4, 0, 0, 0, 0), 0);
    EXPECT_EQ(virt::Uart(*adapter_).baud, 115200);
    EXPECT_TRUE(virt::Uart(*adapter_).receiverOn);
    ASSERT_EQ(qbxUART_DisableReceiver(handle_), 0);
    ASSERT_EQ(qbxUART_SetMode(handle_, 0x0102), 0);
    ASSERT_EQ(qbxUART_Control(handle_, 6, 0, 0, 0, 0), 0);
    virt::UartView uart = virt::Uart(*adapter_);
    EXPECT_EQ(uart.mode, 0x0102);
    EXPECT_EQ(uart.baud, 300);
    EXPECT_TRUE(uart.receiverOn);
    EXPECT_EQ(uart.control, (Bytes{6, 0, 0, 0, 0, 0}));
}

TEST_F(SpiUartTest, DisableReceiverAndSetModeDoNotWaitForTheReply) {
    adapter_->Inject(virt::Fault::Drop, 2);
    EXPECT_EQ(qbxUART_DisableReceiver(handle_), 0);
    EXPECT_EQ(Sent(Cmd_UART_Control), (Bytes{99, 0, 0, 0, 0, 0}));
    EXPECT_EQ(qbxUART_SetMode(handle_, 0x0102), 0);
    EXPECT_EQ(Sent(Cmd_UART_SetMode), (Bytes{0x01, 0x02}));
    EXPECT_EQ(qbxUART_SetMode(handle_, 0x1ABCD), 0);
    EXPECT_EQ(Sent(Cmd_UART_SetMode), (Bytes{0xAB, 0xCD}));
    EXPECT_FALSE(virt::Uart(*adapter_).receiverOn);
}

TEST_F(SpiUartTest, FirmwareGatesComeBeforeTheHandleCheck) {
    struct Case {
        int fw[4];
        bool read;
        bool disable;
        bool setMode;
    } cases[] = {
        {{0, 0, 0, 0}, false, false, false},  {{1, 15, 0, 10}, false, false, false},
        {{1, 15, 0, 11}, true, false, false}, {{2, 6, 1, 10}, true, false, false},
        {{2, 6, 1, 11}, true, true, false},   {{2, 6, 2, 27}, true, true, false},
        {{2, 6, 2, 28}, true, true, true},
    };
    uint8_t data[4];
    virt::SetUartLoopback(*adapter_, false);
    for (const Case &c : cases) {
        Reopen(c.fw[0], c.fw[1], c.fw[2], c.fw[3]);
        std::string fw = std::to_string(c.fw[0]) + "." + std::to_string(c.fw[1]) + "." + std::to_string(c.fw[2]) +
                         "." + std::to_string(c.fw[3]);
        auto gate = [](bool open, int ok) { return open ? ok : static_cast<int>(ERR_UNIMPLEMENTED_FUNCTION); };
        EXPECT_EQ(qbxUART_DisableReceiver(handle_), gate(c.disable, 0)) << fw;
        EXPECT_EQ(qbxUART_SetMode(handle_, 1), gate(c.setMode, 0)) << fw;
        EXPECT_EQ(adapter_->ReceivedCount(Cmd_UART_Control), c.disable ? 1u : 0u) << fw;
        EXPECT_EQ(adapter_->ReceivedCount(Cmd_UART_SetMode), c.setMode ? 1u : 0u) << fw;
        adapter_->SendPayload(Cmd_UART_Read, {0x42});
        ASSERT_TRUE(test::WaitForQueued(&AsyncBuffers::uartRxQueue, 1)) << fw;
        EXPECT_EQ(qbxUART_Read(handle_, 4, data), gate(c.read, 1)) << fw;
        test::DrainUartQueue();

        EXPECT_EQ(qbxUART_Read(0x3015, 4, data), gate(c.read, ERR_INVALID_HANDLE)) << fw;
        EXPECT_EQ(qbxUART_DisableReceiver(0x3015), gate(c.disable, ERR_INVALID_HANDLE)) << fw;
        EXPECT_EQ(qbxUART_SetMode(0x3015, 1), gate(c.setMode, ERR_INVALID_HANDLE)) << fw;
        // The rest need no particular firmware.
        EXPECT_EQ(qbxUART_GetRxCount(handle_), 0) << fw;
        EXPECT_EQ(qbxUART_Write(handle_, 1, data), 0) << fw;
        test::DrainUartQueue();
    }
}

// ---- UART data ----

TEST_F(SpiUartTest, UartWriteSendsTheBytesWithoutACount) {
    virt::SetUartLoopback(*adapter_, false);
    Bytes data = Sequence(54, 1);
    EXPECT_EQ(qbxUART_Write(handle_, 1, data.data()), 0);
    EXPECT_EQ(Sent(Cmd_UART_Write), (Bytes{1}));
    EXPECT_EQ(qbxUART_Write(handle_, 0x100 + 54, data.data()), 0);
    EXPECT_EQ(Sent(Cmd_UART_Write), data);
    adapter_->ClearReceived();
    Bytes tooMany = Sequence(55);
    EXPECT_EQ(qbxUART_Write(handle_, 55, tooMany.data()), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(qbxUART_Write(handle_, 3, nullptr), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxUART_Write(0x3015, 3, data.data()), ERR_INVALID_HANDLE);
    EXPECT_TRUE(adapter_->Received().empty());
    adapter_->FailCommand(Cmd_UART_Write, ERR_TRANSMIT_FAILED);
    EXPECT_EQ(qbxUART_Write(handle_, 3, data.data()), ERR_TRANSMIT_FAILED);
}

TEST_F(SpiUartTest, WrittenBytesComeBackAtTheBaudRate) {
    ASSERT_EQ(qbxUART_Control(handle_, 4, 0, 0, 0, 0), 0);
    Bytes first = Sequence(54, 0);
    Bytes second = Sequence(20, 100);
    ASSERT_EQ(qbxUART_Write(handle_, 54, first.data()), 0);
    ASSERT_EQ(qbxUART_Write(handle_, 20, second.data()), 0);
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(ReadUart(expected.size()), expected);
    EXPECT_EQ(qbxUART_GetRxCount(handle_), 0);

    // At 300 baud each byte takes 33 ms on the line: they trickle in.
    ASSERT_EQ(qbxUART_Control(handle_, 6, 0, 0, 0, 0), 0);
    Bytes slow = Sequence(8, 0x30);
    ASSERT_EQ(qbxUART_Write(handle_, 8, slow.data()), 0);
    EXPECT_LT(qbxUART_GetRxCount(handle_), 8);
    EXPECT_EQ(ReadUart(slow.size()), slow);
}

TEST_F(SpiUartTest, NoEchoWithLoopbackOrReceiverOff) {
    uint8_t data[3] = {1, 2, 3};
    virt::SetUartLoopback(*adapter_, false);
    ASSERT_EQ(qbxUART_Write(handle_, 3, data), 0);
    EXPECT_EQ(qbxUART_Read(handle_, 3, data), 0);

    virt::SetUartLoopback(*adapter_, true);
    ASSERT_EQ(qbxUART_Control(handle_, 99, 0, 0, 0, 0), 0);
    ASSERT_EQ(qbxUART_Write(handle_, 3, data), 0);
    virt::StreamUart(*adapter_, {7, 8, 9});
    EXPECT_EQ(qbxUART_Read(handle_, 3, data), 0);

    ASSERT_EQ(qbxUART_Control(handle_, 5, 0, 0, 0, 0), 0);
    ASSERT_EQ(qbxUART_Write(handle_, 3, data), 0);
    EXPECT_EQ(ReadUart(3), (Bytes{1, 2, 3}));
}

TEST_F(SpiUartTest, FullQueueDropsTheNewestBytes) {
    Bytes held = Sequence(1000);
    virt::StreamUart(*adapter_, held);
    ASSERT_TRUE(test::WaitForQueued(&AsyncBuffers::uartRxQueue, 1000));
    Bytes more = Sequence(30, 0xA0);
    adapter_->SendPayload(Cmd_UART_Read, more);
    ASSERT_TRUE(test::WaitForQueued(&AsyncBuffers::uartRxQueue, 1024));
    EXPECT_EQ(qbxUART_GetRxCount(handle_), 1024);

    Bytes expected = held;
    expected.insert(expected.end(), more.begin(), more.begin() + 24);
    EXPECT_EQ(ReadUart(1024), expected);
    EXPECT_EQ(qbxUART_GetRxCount(handle_), 0);
}

TEST_F(SpiUartTest, ReadTakesWhatIsThereAndWaitsOnlyWhenEmpty) {
    adapter_->SendPayload(Cmd_UART_Read, {1, 2, 3});
    ASSERT_TRUE(test::WaitForQueued(&AsyncBuffers::uartRxQueue, 3));
    uint8_t data[10];
    std::memset(data, 0xAA, sizeof data);
    EXPECT_EQ(qbxUART_GetRxCount(handle_), 3);
    EXPECT_EQ(qbxUART_Read(handle_, 10, data), 3);
    EXPECT_EQ(0, std::memcmp(data, "\x01\x02\x03\xAA", 4));

    auto start = Clock::now();
    EXPECT_EQ(qbxUART_Read(handle_, 10, data), 0);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, 45ms);
    EXPECT_LT(waited, 2s);

    // Bytes that arrive during the wait end it.
    adapter_->SendPayload(Cmd_UART_Read, {4, 5}, std::chrono::microseconds(10000));
    EXPECT_EQ(qbxUART_Read(handle_, 10, data), 2);
    EXPECT_EQ(0, std::memcmp(data, "\x04\x05", 2));
}

TEST_F(SpiUartTest, ReadRefusesANullBufferAndKeepsTheQueue) {
    adapter_->SendPayload(Cmd_UART_Read, {1, 2, 3});
    ASSERT_TRUE(test::WaitForQueued(&AsyncBuffers::uartRxQueue, 3));
    EXPECT_EQ(qbxUART_Read(handle_, 3, nullptr), ERR_PARAM_OUT_OF_RANGE);
    uint8_t data[3];
    EXPECT_EQ(qbxUART_Read(handle_, 0x100, data), 0);  // nBytes cut to 0
    EXPECT_EQ(qbxUART_Read(0x3015, 3, data), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxUART_GetRxCount(0x3015), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxUART_GetRxCount(handle_), 3);
    EXPECT_EQ(qbxUART_Read(handle_, 2, data), 2);
    EXPECT_EQ(qbxUART_Read(handle_, 2, data), 1);
    EXPECT_EQ(data[0], 3);
}

TEST_F(SpiUartTest, QueueIsSharedAndOutlivesTheConnection) {
    adapter_->SendPayload(Cmd_UART_Read, {9, 8});
    ASSERT_TRUE(test::WaitForQueued(&AsyncBuffers::uartRxQueue, 2));
    ASSERT_EQ(qbxClose(handle_), 0);
    Open();
    ASSERT_EQ(qbxUART_Control(handle_, 4, 0, 0, 0, 0), 0);
    EXPECT_EQ(qbxUART_GetRxCount(handle_), 2);
    uint8_t data[2];
    EXPECT_EQ(qbxUART_Read(handle_, 2, data), 2);
    EXPECT_EQ(0, std::memcmp(data, "\x09\x08", 2));
}

TEST_F(SpiUartTest, TracesOfTheDataAndCounts) {
    uint8_t spi[2] = {0xA5, 0x5A};
    uint8_t one[1] = {0x41};
    uint8_t data[4];
    std::string text = test::TraceOf([&] {
        ASSERT_EQ(qbxUART_Control(handle_, 4, 0, 0, 0, 0), 0);
        ASSERT_EQ(qbxUART_Control(handle_, 7, 0, 0, 0, 0), 0);
        ASSERT_EQ(qbxSPI_WriteAndRead(handle_, 2, spi), 2);
        virt::SetUartLoopback(*adapter_, false);
        ASSERT_EQ(qbxUART_Write(handle_, 1, one), 0);
        ASSERT_EQ(qbxUART_GetRxCount(handle_), 0);
        ASSERT_EQ(qbxUART_Read(handle_, 4, data), 0);
        adapter_->SendPayload(Cmd_UART_Read, {0x01});
        ASSERT_TRUE(test::WaitForQueued(&AsyncBuffers::uartRxQueue, 1));
        ASSERT_EQ(qbxUART_GetRxCount(handle_), 1);
        adapter_->SendPayload(Cmd_UART_Read, {0x02, 0x03});
        ASSERT_TRUE(test::WaitForQueued(&AsyncBuffers::uartRxQueue, 3));
        ASSERT_EQ(qbxUART_GetRxCount(handle_), 3);
        ASSERT_EQ(qbxUART_Read(handle_, 4, data), 3);
    });
    for (const char *line : {"qbxUART_Control(handle=0x00003010, BaudRate=4, Parity=0, BitDir=0, CharLen=0, "
                             "StopBits=0)",
                             "Setting baud rate to 115200", "Setting baud rate to 320",
                             "qbxSPI_WriteAndRead(handle=0x00003010, nBytes=2, Data=0x", "Wrote data:  A5 5A",
                             "Wrote 1 byte:  41", "RX queue is empty", "No data available to read",
                             "1 byte is in queue", "3 bytes are in queue", "Read 3 bytes:  01 02 03"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

}  // namespace
