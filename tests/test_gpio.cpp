// GPIO exports against the virtual adapter's pins and ports: payloads, cut
// values, reads, firmware gates and the response modes.
#include <gtest/gtest.h>

#include <cstring>

#include "link/Commands.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"
#include "virtual/GpioTarget.h"

using namespace qbx;
using namespace qbx::link;
using virt::Bytes;

namespace {

using GpioTest = test::OpenAdapterFixture;

TEST_F(GpioTest, PinArraysAreCutToBytesInArgumentOrder) {
    EXPECT_EQ(qbxGPIO_WriteState(handle_, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 257), 0);
    EXPECT_EQ(Sent(Cmd_GPIO_Write_States), (Bytes{1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));

    EXPECT_EQ(qbxGPIO_WriteControl(handle_, 0x1FF, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1), 0);
    EXPECT_EQ(Sent(Cmd_GPIO_Write_Control), (Bytes{0xFF, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFF}));
}

TEST_F(GpioTest, ReadStateReturnsWrittenAndDrivenStates) {
    ASSERT_EQ(qbxGPIO_WriteState(handle_, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13), 0);
    virt::DriveGpioPin(*adapter_, 13, 0x80);

    uint8_t data[32];
    std::memset(data, 0xAA, sizeof data);
    EXPECT_EQ(qbxGPIO_ReadState(handle_, 32, data), 13);
    EXPECT_EQ(Sent(Cmd_GPIO_Read_States), (Bytes{0}));
    const uint8_t expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x80};
    EXPECT_EQ(0, std::memcmp(data, expected, 13));
    EXPECT_EQ(data[13], 0xAA);

    virt::ReleaseGpioPin(*adapter_, 13);
    EXPECT_EQ(qbxGPIO_ReadState(handle_, 32, data), 13);
    EXPECT_EQ(data[12], 13);
}

// However few states are asked for, the reply of all 13 is taken and no
// more than nBytes are stored.
TEST_F(GpioTest, ReadStateStoresNoMoreThanAskedFor) {
    ASSERT_EQ(qbxGPIO_WriteState(handle_, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13), 0);
    struct Case {
        int nBytes;
        int stored;
    } cases[] = {{1, 1}, {5, 5}, {12, 12}, {13, 13}, {62, 13}, {200, 13}, {256 + 5, 5}};
    for (const Case &c : cases) {
        uint8_t data[256];
        std::memset(data, 0xAA, sizeof data);
        EXPECT_EQ(qbxGPIO_ReadState(handle_, c.nBytes, data), c.stored) << "nBytes " << c.nBytes;
        for (int i = 0; i < c.stored; ++i) {
            EXPECT_EQ(data[i], i + 1) << "nBytes " << c.nBytes << " byte " << i;
        }
        EXPECT_EQ(data[c.stored], 0xAA) << "nBytes " << c.nBytes;
    }

    // A reply of 54 states: never more than nBytes stored.
    Answer(Cmd_GPIO_Read_States, Bytes(54, 0x5C));
    for (const Case &c : {Case{52, 52}, Case{53, 53}, Case{63, 54}, Case{255, 54}}) {
        uint8_t data[256];
        std::memset(data, 0xAA, sizeof data);
        EXPECT_EQ(qbxGPIO_ReadState(handle_, c.nBytes, data), c.stored) << "nBytes " << c.nBytes;
        EXPECT_EQ(data[c.stored], 0xAA) << "nBytes " << c.nBytes;
        EXPECT_EQ(data[c.stored - 1], 0x5C) << "nBytes " << c.nBytes;
    }
}

TEST_F(GpioTest, ReadStateWithoutRoomStillSendsAndConsumesTheReply) {
    uint8_t data[13] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(qbxGPIO_ReadState(handle_, 13, nullptr), 0);
    EXPECT_EQ(qbxGPIO_ReadState(handle_, 0, data), 0);
    EXPECT_EQ(adapter_->ReceivedCount(Cmd_GPIO_Read_States), 2u);
    EXPECT_EQ(data[0], 0xAA);
    // The replies were taken: the next read gets its own.
    ASSERT_EQ(qbxGPIO_WriteState(handle_, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(qbxGPIO_ReadState(handle_, 13, data), 13);
    EXPECT_EQ(data[0], 7);
}

TEST_F(GpioTest, PortPayloadsAndLevels) {
    EXPECT_EQ(qbxGPIO_SetPort(handle_, 0x103, 0x101), 0);
    EXPECT_EQ(Sent(Cmd_GPIO_SetPort), (Bytes{3, 1}));
    EXPECT_EQ(qbxGPIO_WritePort(handle_, 3, 0x180), 0);
    EXPECT_EQ(Sent(Cmd_GPIO_WritePort), (Bytes{3, 0x80}));
    EXPECT_EQ(qbxGPIO_ReadPort(handle_, 3), 1);
    EXPECT_EQ(Sent(Cmd_GPIO_ReadPort), (Bytes{3}));
    EXPECT_EQ(qbxGPIO_ReadPort(handle_, 4), 0);

    virt::DriveGpioPort(*adapter_, 3, 0x00, 0x80);
    EXPECT_EQ(qbxGPIO_ReadPort(handle_, 3), 0);
    virt::ReleaseGpioPort(*adapter_, 3);
    EXPECT_EQ(qbxGPIO_ReadPort(handle_, 3), 1);
}

TEST_F(GpioTest, CustomPortsSendTheMaskLast) {
    EXPECT_EQ(qbxGPIO_SetCustomPort(handle_, 2, 0x0F, 1), 0);
    EXPECT_EQ(Sent(Cmd_GPIO_SetPort), (Bytes{2, 1, 0x0F}));
    EXPECT_EQ(qbxGPIO_WriteCustomPort(handle_, 2, 0x0F, 0x04), 0);
    EXPECT_EQ(Sent(Cmd_GPIO_WritePort), (Bytes{2, 0x04, 0x0F}));
    EXPECT_EQ(qbxGPIO_ReadCustomPort(handle_, 2, 0x0F), 1);
    EXPECT_EQ(Sent(Cmd_GPIO_ReadPort), (Bytes{2, 0x0F}));
    EXPECT_EQ(qbxGPIO_ReadCustomPort(handle_, 2, 0xF0), 0);
    EXPECT_EQ(adapter_->ReceivedCount(Cmd_GPIO_SetCustomPort) + adapter_->ReceivedCount(Cmd_GPIO_WriteCustomPort) +
                  adapter_->ReceivedCount(Cmd_GPIO_ReadCustomPort),
              0u);

    // Bits outside the mask keep what they had.
    ASSERT_EQ(qbxGPIO_WritePort(handle_, 2, 0xF0), 0);
    ASSERT_EQ(qbxGPIO_WriteCustomPort(handle_, 2, 0x30, 0x00), 0);
    EXPECT_EQ(virt::GpioPort(*adapter_, 2).state, 0xC0);
    EXPECT_EQ(virt::GpioPort(*adapter_, 2).functions[0], 1);
    EXPECT_EQ(virt::GpioPort(*adapter_, 2).functions[4], 0);
}

TEST_F(GpioTest, ReadPortReplyDecoding) {
    struct Case {
        Bytes reply;
        int result;
    } cases[] = {{{0x04}, 1}, {{0x00}, 0}, {{0xFF, 0x00}, 1}, {{}, ERR_OPERATION_FAILED}};
    for (const Case &c : cases) {
        adapter_->WithLock([&](virt::VirtualAdapter &a) {
            a.Handle(Cmd_GPIO_ReadPort, [reply = c.reply](virt::VirtualAdapter &, const virt::Request &,
                                                          virt::Reply &r) { r.payload = reply; });
        });
        EXPECT_EQ(qbxGPIO_ReadPort(handle_, 1), c.result) << c.reply.size() << " reply bytes";
        EXPECT_EQ(qbxGPIO_ReadCustomPort(handle_, 1, 0xFF), c.result) << c.reply.size() << " reply bytes";
    }
    adapter_->WithLock([](virt::VirtualAdapter &a) {
        a.Handle(Cmd_GPIO_Read_States, [](virt::VirtualAdapter &, const virt::Request &, virt::Reply &) {});
    });
    // A reply without states stores none: 0, not an error.
    uint8_t data[13];
    std::memset(data, 0xAA, sizeof data);
    EXPECT_EQ(qbxGPIO_ReadState(handle_, 13, data), 0);
    EXPECT_EQ(data[0], 0xAA);
}

TEST_F(GpioTest, FirmwareGatesComeBeforeTheHandleCheck) {
    struct Case {
        int fw[4];
        bool port;
        bool custom;
    } cases[] = {
        {{0, 0, 0, 0}, false, false},  // version unreadable
        {{1, 15, 0, 10}, false, false}, {{1, 15, 0, 11}, true, false}, {{1, 16, 0, 8}, true, false},
        {{1, 16, 0, 9}, true, true},    {{2, 6, 3, 0}, true, true},
    };
    for (const Case &c : cases) {
        Reopen(c.fw[0], c.fw[1], c.fw[2], c.fw[3]);
        std::string fw = std::to_string(c.fw[0]) + "." + std::to_string(c.fw[1]) + "." + std::to_string(c.fw[2]) +
                         "." + std::to_string(c.fw[3]);
        int portCode = c.port ? 0 : ERR_UNIMPLEMENTED_FUNCTION;
        int customCode = c.custom ? 0 : ERR_UNIMPLEMENTED_FUNCTION;
        EXPECT_EQ(qbxGPIO_SetPort(handle_, 1, 1), portCode) << fw;
        EXPECT_EQ(qbxGPIO_WritePort(handle_, 1, 0), portCode) << fw;
        EXPECT_EQ(qbxGPIO_ReadPort(handle_, 1), portCode) << fw;
        EXPECT_EQ(qbxGPIO_SetCustomPort(handle_, 1, 1, 1), customCode) << fw;
        EXPECT_EQ(qbxGPIO_WriteCustomPort(handle_, 1, 1, 0), customCode) << fw;
        EXPECT_EQ(qbxGPIO_ReadCustomPort(handle_, 1, 1), customCode) << fw;
        size_t sent = (c.port ? 3u : 0u) + (c.custom ? 3u : 0u);
        EXPECT_EQ(adapter_->Received().size(), sent) << fw;

        int badPort = c.port ? ERR_INVALID_HANDLE : ERR_UNIMPLEMENTED_FUNCTION;
        int badCustom = c.custom ? ERR_INVALID_HANDLE : ERR_UNIMPLEMENTED_FUNCTION;
        EXPECT_EQ(qbxGPIO_ReadPort(0x3015, 1), badPort) << fw;
        EXPECT_EQ(qbxGPIO_WriteCustomPort(0x3015, 1, 1, 0), badCustom) << fw;
        // The pin arrays need no particular firmware.
        EXPECT_EQ(qbxGPIO_WriteState(handle_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0) << fw;
    }
}

TEST_F(GpioTest, InvalidHandleSendsNothing) {
    uint8_t data[13];
    EXPECT_EQ(qbxGPIO_WriteControl(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxGPIO_WriteState(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxGPIO_ReadState(0x3016, 13, data), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxGPIO_SetPort(0x3011, 1, 1), ERR_INVALID_HANDLE);
    EXPECT_TRUE(adapter_->Received().empty());
}

TEST_F(GpioTest, ResponseModeTwoLeavesTheReplyToTheAck) {
    ASSERT_EQ(qbxGPIO_WriteState(handle_, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(qbxGPIO_WritePort(handle_, 1, 1), 0);
    ASSERT_EQ(qbxSetResponseMode(2), 1);
    uint8_t data[13];
    std::memset(data, 0xAA, sizeof data);
    EXPECT_EQ(qbxGPIO_ReadState(handle_, 13, data), 0);
    EXPECT_EQ(data[0], 0xAA);
    EXPECT_EQ(qbxGPIO_ReadPort(handle_, 1), 0);
    EXPECT_EQ(adapter_->ReceivedCount(Cmd_GPIO_Read_States), 1u);
    EXPECT_EQ(adapter_->ReceivedCount(Cmd_GPIO_ReadPort), 1u);

    adapter_->FailCommand(Cmd_GPIO_ReadPort, ERR_INVALID_PORT);
    EXPECT_EQ(qbxGPIO_ReadPort(handle_, 1), ERR_INVALID_PORT);
    adapter_->FailCommand(Cmd_GPIO_ReadPort, 0);

    ASSERT_EQ(qbxSetResponseMode(1), 2);
    EXPECT_EQ(qbxGPIO_ReadState(handle_, 13, data), 13);
    EXPECT_EQ(data[0], 5);
    EXPECT_EQ(qbxGPIO_ReadPort(handle_, 1), 1);
}

TEST_F(GpioTest, AdapterErrorsAreTheResult) {
    uint8_t data[13];
    adapter_->FailCommand(Cmd_GPIO_Write_States, ERR_OPERATION_FAILED);
    adapter_->FailCommand(Cmd_GPIO_Read_States, ERR_INVALID_PORT);
    adapter_->FailCommand(Cmd_GPIO_SetPort, ERR_INVALID_PORT);
    EXPECT_EQ(qbxGPIO_WriteState(handle_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), ERR_OPERATION_FAILED);
    EXPECT_EQ(qbxGPIO_ReadState(handle_, 13, data), ERR_INVALID_PORT);
    EXPECT_EQ(qbxGPIO_SetCustomPort(handle_, 9, 1, 1), ERR_INVALID_PORT);

    adapter_->Inject(virt::Fault::Drop);
    EXPECT_EQ(qbxGPIO_ReadPort(handle_, 1), ERR_RECEIVE_BUFFER_EMPTY);
}

TEST_F(GpioTest, EntryTracesShowPinsAsPassedAndPortArgumentsCut) {
    uint8_t data[13];
    std::string text = test::TraceOf([&] {
        ASSERT_EQ(qbxGPIO_WriteState(handle_, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 257), 0);
        ASSERT_EQ(qbxGPIO_SetCustomPort(handle_, 0x102, 0x10F, 0x101), 0);
        ASSERT_EQ(qbxGPIO_ReadState(handle_, 0x10D, data), 13);
    });
    for (const char *line : {"qbxGPIO_WriteState(handle=0x00003010, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 257)",
                             "qbxGPIO_SetCustomPort(handle=0x00003010, GPIO_Port=2, mask=15, function=1)",
                             "qbxGPIO_ReadState(handle=0x00003010, nBytes=13, Data=0x"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

}  // namespace
