// I2C exports end to end: the payloads that reach the virtual adapter, the
// limits, the reply handling and the default targets behind the adapter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "link/Commands.h"
#include "support/VirtualFixture.h"
#include "virtual/I2cTargets.h"

using namespace qbx;
using namespace qbx::link;
using virt::Bytes;

namespace {

class I2cTest : public test::OpenAdapterFixture {
protected:
    size_t Count(uint8_t command) const { return adapter_->ReceivedCount(command); }
};

TEST_F(I2cTest, PayloadsOfTheWritesAndReads) {
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    uint8_t in[8] = {};
    struct Case {
        const char *name;
        int (*call)(int, const uint8_t *, uint8_t *);
        uint8_t command;
        Bytes payload;
    } cases[] = {
        {"RegisterWrite",
         [](int h, const uint8_t *, uint8_t *) { return qbxI2C_RegisterWrite(h, 0x50, 0x10, 0xAB); },
         Cmd_I2C_Write,
         {0x00, 0x50, 0x02, 0x10, 0xAB}},
        {"RegisterWrite cuts its arguments",
         [](int h, const uint8_t *, uint8_t *) { return qbxI2C_RegisterWrite(h, 0x10050, 0x110, 0x1AB); },
         Cmd_I2C_Write,
         {0x00, 0x50, 0x02, 0x10, 0xAB}},
        {"MultiRegisterWrite",
         [](int h, const uint8_t *d, uint8_t *) { return qbxI2C_MultiRegisterWrite(h, 0x50, 0x20, 3, d); },
         Cmd_I2C_Write,
         {0x00, 0x50, 0x04, 0x20, 0x11, 0x22, 0x33}},
        {"RawWrite",
         [](int h, const uint8_t *d, uint8_t *) { return qbxI2C_RawWrite(h, 0x50, 3, d); },
         Cmd_I2C_Write,
         {0x00, 0x50, 0x03, 0x11, 0x22, 0x33}},
        {"RegisterRead",
         [](int h, const uint8_t *, uint8_t *) { return qbxI2C_RegisterRead(h, 0x50, 0x10) < 0 ? -1 : 0; },
         Cmd_I2C_ReadWithAddress,
         {0x00, 0x50, 0x10, 0x01}},
        {"MultiRegisterRead",
         [](int h, const uint8_t *, uint8_t *i) { return qbxI2C_MultiRegisterRead(h, 0x50, 0x20, 5, i) - 5; },
         Cmd_I2C_ReadWithAddress,
         {0x00, 0x50, 0x20, 0x05}},
        {"RawRead",
         [](int h, const uint8_t *, uint8_t *i) { return qbxI2C_RawRead(h, 0x50, 6, i) - 6; },
         Cmd_I2C_Read,
         {0x00, 0x50, 0x06}},
        {"BlockWriteBlockRead",
         [](int h, const uint8_t *d, uint8_t *i) { return qbxI2C_BlockWriteBlockRead(h, 0x50, 2, d, 4, i) - 4; },
         Cmd_I2C_BlkWriteBlkRead,
         {0x00, 0x50, 0x02, 0x04, 0x11, 0x22}},
        {"Control",
         [](int h, const uint8_t *, uint8_t *) { return qbxI2C_Control(h, 0x101, 7, 0x201); },
         Cmd_I2C_Control,
         {0x01, 0x07, 0x01}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        adapter_->ClearReceived();
        EXPECT_EQ(c.call(handle_, data, in), 0);
        ASSERT_EQ(Count(c.command), 1u);
        EXPECT_EQ(Sent(c.command), c.payload);
    }
}

TEST_F(I2cTest, InternalAddressLayouts) {
    const uint8_t data[2] = {0xA1, 0xA2};
    const Bytes addressBytes[4] = {{}, {0x34}, {0x12, 0x34}, {0x00, 0x12, 0x34}};
    for (int nInt = 0; nInt <= 3; ++nInt) {
        SCOPED_TRACE(nInt);
        qbxI2C_InternalWrite(handle_, 0x51, 0x1234, nInt, 2, data);
        Bytes expected = {0x00, 0x51, static_cast<uint8_t>(nInt), 0x00, 0x02};
        expected.insert(expected.end(), addressBytes[nInt].begin(), addressBytes[nInt].end());
        Bytes read = expected;
        expected.insert(expected.end(), data, data + 2);
        EXPECT_EQ(Sent(Cmd_I2C_WriteInternal), expected);

        uint8_t in[2];
        qbxI2C_InternalRead(handle_, 0x51, 0x1234, nInt, 2, in);
        EXPECT_EQ(Sent(Cmd_I2C_ReadInternal), read);
    }

    // The address is 16 bits; nBytes goes out as 16 bits too.
    uint8_t in[64];
    EXPECT_EQ(qbxI2C_InternalRead(handle_, 0x51, 0x51234, 2, 300, in), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(Sent(Cmd_I2C_ReadInternal), (Bytes{0x00, 0x51, 0x02, 0x01, 0x2C, 0x12, 0x34}));

    // Four address bytes have no layout: refused, nothing sent.
    adapter_->ClearReceived();
    EXPECT_EQ(qbxI2C_InternalRead(handle_, 0x51, 0x1234, 4, 2, in), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxI2C_InternalWrite(handle_, 0x51, 0x1234, 4, 2, data), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_TRUE(adapter_->Received().empty());
}

TEST_F(I2cTest, EepromAndSixteenBitMemoryRoundTrips) {
    EXPECT_EQ(qbxI2C_RegisterWrite(handle_, 0x50, 0x10, 0xAB), 0);
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 0x10), 0xAB);

    // The register pointer wraps at 256.
    const uint8_t four[4] = {1, 2, 3, 4};
    EXPECT_EQ(qbxI2C_MultiRegisterWrite(handle_, 0x50, 0xFE, 4, four), 0);
    uint8_t in[4] = {};
    EXPECT_EQ(qbxI2C_MultiRegisterRead(handle_, 0x50, 0xFE, 4, in), 4);
    EXPECT_EQ(0, std::memcmp(in, four, 4));
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 0x01), 4);
    // A raw read goes on from the pointer.
    EXPECT_EQ(qbxI2C_RawRead(handle_, 0x50, 1, in), 1);
    EXPECT_EQ(in[0], 0xFF);

    // 16-bit internal address, high byte first; InternalWrite returns nBytes.
    const uint8_t data[5] = {9, 8, 7, 6, 5};
    EXPECT_EQ(qbxI2C_InternalWrite(handle_, 0x51, 0xBEEF, 2, 5, data), 5);
    uint8_t back[5] = {};
    EXPECT_EQ(qbxI2C_InternalRead(handle_, 0x51, 0xBEEF, 2, 5, back), 5);
    EXPECT_EQ(0, std::memcmp(back, data, 5));
    auto memory = std::dynamic_pointer_cast<virt::I2cMemory16>(virt::FindI2cDevice(*adapter_, 0x51));
    ASSERT_TRUE(memory);
    EXPECT_EQ(adapter_->WithLock([&](virt::VirtualAdapter &) { return memory->memory[0xBEEF]; }), 9);

    // Write then read with a repeated start.
    const uint8_t reg[1] = {0xFE};
    EXPECT_EQ(qbxI2C_BlockWriteBlockRead(handle_, 0x50, 1, reg, 3, back), 3);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[2], 3);
}

TEST_F(I2cTest, WritePayloadLimits) {
    uint8_t data[64] = {};
    struct Case {
        const char *name;
        int (*call)(int, const uint8_t *, int);
        uint8_t command;
        int largest;
    } cases[] = {
        {"RawWrite", [](int h, const uint8_t *d, int n) { return qbxI2C_RawWrite(h, 0x50, n, d); }, Cmd_I2C_Write,
         51},
        {"MultiRegisterWrite",
         [](int h, const uint8_t *d, int n) { return qbxI2C_MultiRegisterWrite(h, 0x50, 0, n, d); }, Cmd_I2C_Write,
         50},
        {"InternalWrite nIntBytes 2",
         [](int h, const uint8_t *d, int n) {
             int r = qbxI2C_InternalWrite(h, 0x51, 0, 2, n, d);
             return r == n ? 0 : r;
         },
         Cmd_I2C_WriteInternal, 47},
        {"InternalWrite nIntBytes 0",
         [](int h, const uint8_t *d, int n) {
             int r = qbxI2C_InternalWrite(h, 0x51, 0, 0, n, d);
             return r == n ? 0 : r;
         },
         Cmd_I2C_WriteInternal, 49},
        {"BlockWriteBlockRead",
         [](int h, const uint8_t *d, int n) {
             uint8_t in[1];
             int r = qbxI2C_BlockWriteBlockRead(h, 0x50, n, d, 1, in);
             return r == 1 ? 0 : r;
         },
         Cmd_I2C_BlkWriteBlkRead, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        adapter_->ClearReceived();
        EXPECT_EQ(c.call(handle_, data, c.largest), 0);
        EXPECT_EQ(Count(c.command), 1u);
        EXPECT_EQ(c.call(handle_, data, c.largest + 1), ERR_TOO_MUCH_DATA);
        EXPECT_EQ(Count(c.command), 1u) << "nothing more is sent";
    }
}

TEST_F(I2cTest, ReadSizeLimits) {
    uint8_t in[300];
    // The largest size the reply fetch allows goes out and is answered by
    // the adapter (which cannot put more than 54 bytes in a reply); one more
    // is refused on the host after the request went out.
    struct Case {
        const char *name;
        int (*call)(int, uint8_t *, int);
        uint8_t command;
        int largest;
    } cases[] = {
        {"MultiRegisterRead", [](int h, uint8_t *i, int n) { return qbxI2C_MultiRegisterRead(h, 0x50, 0, n, i); },
         Cmd_I2C_ReadWithAddress, 60},
        {"InternalRead", [](int h, uint8_t *i, int n) { return qbxI2C_InternalRead(h, 0x51, 0, 2, n, i); },
         Cmd_I2C_ReadInternal, 63},
        {"RawRead", [](int h, uint8_t *i, int n) { return qbxI2C_RawRead(h, 0x50, n, i); }, Cmd_I2C_Read, 64},
        {"BlockWriteBlockRead",
         [](int h, uint8_t *i, int n) { return qbxI2C_BlockWriteBlockRead(h, 0x50, 0, nullptr, n, i); },
         Cmd_I2C_BlkWriteBlkRead, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        adapter_->ClearReceived();
        EXPECT_EQ(c.call(handle_, in, c.largest), ERR_TOO_MUCH_DATA);
        EXPECT_EQ(c.call(handle_, in, c.largest + 1), ERR_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(Count(c.command), 2u);
        EXPECT_EQ(c.call(handle_, in, 54), 54);
    }
}

TEST_F(I2cTest, RefusedReplyIsNotTakenByTheNextRead) {
    const uint8_t data[2] = {0x5A, 0xA5};
    ASSERT_EQ(qbxI2C_InternalWrite(handle_, 0x51, 0x0100, 2, 2, data), 2);
    // The refused read's reply comes late; the next read's later still. Left
    // in its slot, the first would be taken as the second's answer. A long
    // receive wait (400 ms) keeps both delays well inside it.
    ASSERT_GT(qbxSetReceiveTimeout(100), 0);
    adapter_->Inject(virt::Fault::Delay, 1, 30000);
    adapter_->Inject(virt::Fault::Delay, 1, 120000);
    uint8_t in[300] = {};
    EXPECT_EQ(qbxI2C_InternalRead(handle_, 0x51, 0x0100, 2, 300, in), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxI2C_InternalRead(handle_, 0x51, 0x0100, 2, 2, in), 2);
    EXPECT_EQ(in[0], 0x5A);
    EXPECT_EQ(in[1], 0xA5);

    // The same for a combined transfer with nothing to read.
    adapter_->Inject(virt::Fault::Delay, 1, 30000);
    adapter_->Inject(virt::Fault::Delay, 1, 120000);
    const uint8_t reg[1] = {0x10};
    EXPECT_EQ(qbxI2C_BlockWriteBlockRead(handle_, 0x60, 1, reg, 0, in), ERR_RECEIVE_BUFFER_EMPTY);
    EXPECT_EQ(qbxI2C_BlockWriteBlockRead(handle_, 0x50, 1, reg, 1, in), 1);
}

TEST_F(I2cTest, ResponseModeTwoLeavesTheReplyUnread) {
    ASSERT_EQ(qbxI2C_RegisterWrite(handle_, 0x50, 0x00, 0x42), 0);
    ASSERT_EQ(qbxSetResponseMode(2), 1);
    uint8_t in[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 0x00), 0);
    EXPECT_EQ(qbxI2C_MultiRegisterRead(handle_, 0x50, 0x00, 2, in), 0);
    EXPECT_EQ(qbxI2C_InternalRead(handle_, 0x51, 0, 2, 2, in), 0);
    EXPECT_EQ(qbxI2C_RawRead(handle_, 0x50, 2, in), 0);
    EXPECT_EQ(in[0], 0xCC);
    EXPECT_EQ(in[3], 0xCC);
    // An error from the adapter still comes through.
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x22, 0x00), ERR_I2C_ADR_NAK);
    // The combined transfer reads its reply whatever the mode.
    const uint8_t reg[1] = {0x00};
    EXPECT_EQ(qbxI2C_BlockWriteBlockRead(handle_, 0x50, 1, reg, 1, in), 1);
    EXPECT_EQ(in[0], 0x42);

    ASSERT_EQ(qbxSetResponseMode(1), 2);
    EXPECT_EQ(qbxI2C_RegisterWrite(handle_, 0x50, 0x01, 0x43), 0);
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 0x01), 0x43);
}

TEST_F(I2cTest, NothingToStoreStillSendsAndConsumes) {
    uint8_t in[4] = {};
    EXPECT_EQ(qbxI2C_MultiRegisterRead(handle_, 0x50, 0x00, 4, nullptr), 0);
    EXPECT_EQ(qbxI2C_InternalRead(handle_, 0x51, 0, 2, 0, in), 0);
    EXPECT_EQ(qbxI2C_RawRead(handle_, 0x50, 4, nullptr), 0);
    EXPECT_EQ(Count(Cmd_I2C_ReadWithAddress), 1u);
    EXPECT_EQ(Count(Cmd_I2C_ReadInternal), 1u);
    EXPECT_EQ(Count(Cmd_I2C_Read), 1u);
    // A combined transfer without a read buffer writes nothing through it;
    // the adapter's answer still reaches the caller.
    const uint8_t reg[1] = {0x00};
    EXPECT_EQ(qbxI2C_BlockWriteBlockRead(handle_, 0x50, 1, reg, 4, nullptr), 0);
    EXPECT_EQ(qbxI2C_BlockWriteBlockRead(handle_, 0x22, 1, reg, 4, nullptr), ERR_I2C_ADR_NAK);
    // A null write buffer with bytes to write is refused before sending.
    adapter_->ClearReceived();
    EXPECT_EQ(qbxI2C_RawWrite(handle_, 0x50, 2, nullptr), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxI2C_MultiRegisterWrite(handle_, 0x50, 0, 2, nullptr), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxI2C_InternalWrite(handle_, 0x51, 0, 2, 2, nullptr), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxI2C_BlockWriteBlockRead(handle_, 0x50, 2, nullptr, 1, in), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_TRUE(adapter_->Received().empty());
}

TEST_F(I2cTest, RepliesOfOddLengthsStayInsideTheCallersBuffer) {
    // A device that answers reads with a fixed number of bytes.
    size_t answer = 0;
    virt::AttachI2cDevice(*adapter_, 0x60, [&answer](uint16_t, const Bytes &, size_t, Bytes &read) {
        read.assign(answer, 0x77);
        return 0;
    });
    // A read that gets fewer bytes than asked stores and counts only those.
    answer = 3;
    uint8_t in[8];
    std::memset(in, 0xCC, sizeof in);
    EXPECT_EQ(qbxI2C_RawRead(handle_, 0x60, 4, in), 3);
    EXPECT_EQ(in[2], 0x77);
    EXPECT_EQ(in[3], 0xCC);
    std::memset(in, 0xCC, sizeof in);
    EXPECT_EQ(qbxI2C_BlockWriteBlockRead(handle_, 0x60, 0, nullptr, 4, in), 3);
    EXPECT_EQ(in[3], 0xCC);

    // An empty reply to a register read is an error, not a value.
    answer = 0;
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x60, 0x00), ERR_RECEIVE_BUFFER_EMPTY);
    adapter_->SetErrorList({ERR_I2C_READ_ERROR});
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x60, 0x00), ERR_I2C_READ_ERROR);

    // A reply longer than asked for (the size check lets three extra bytes
    // through) never writes past the caller's buffer.
    adapter_->WithLock([](virt::VirtualAdapter &a) {
        a.Handle(Cmd_I2C_ReadWithAddress, [](virt::VirtualAdapter &, const virt::Request &, virt::Reply &reply) {
            reply.payload.assign(7, 0x55);
        });
        return 0;
    });
    std::memset(in, 0xCC, sizeof in);
    EXPECT_EQ(qbxI2C_MultiRegisterRead(handle_, 0x60, 0x00, 4, in), 4);
    EXPECT_EQ(in[3], 0x55);
    EXPECT_EQ(in[4], 0xCC);
}

TEST_F(I2cTest, BusFaultsReachTheCaller) {
    // No device: the address is not acknowledged, for writes and reads.
    EXPECT_EQ(qbxI2C_RegisterWrite(handle_, 0x22, 0x00, 0x01), ERR_I2C_ADR_NAK);
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x22, 0x00), ERR_I2C_ADR_NAK);
    uint8_t in[4];
    EXPECT_EQ(qbxI2C_InternalRead(handle_, 0x22, 0, 1, 4, in), ERR_I2C_ADR_NAK);
    EXPECT_EQ(qbxI2C_RawRead(handle_, 0x22, 4, in), ERR_I2C_ADR_NAK);

    // A device that NAKs its third byte: the two before it are taken.
    virt::SetI2cDataNak(*adapter_, 0x50, 2);
    const uint8_t data[3] = {0x61, 0x62, 0x63};
    EXPECT_EQ(qbxI2C_MultiRegisterWrite(handle_, 0x50, 0x30, 3, data), ERR_I2C_DATA_NAK);
    virt::SetI2cDataNak(*adapter_, 0x50, -1);
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 0x30), 0x61);
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 0x31), 0xFF);

    // Clock stretching delays the reply; within the receive wait it is
    // still the call's own, beyond it the call times out.
    ASSERT_GT(qbxSetReceiveTimeout(100), 0);  // a 400 ms wait
    virt::SetI2cStretch(*adapter_, 0x50, std::chrono::milliseconds(30));
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 0x30), 0x61);
    ASSERT_GT(qbxSetReceiveTimeout(5), 0);  // a 20 ms wait
    virt::SetI2cStretch(*adapter_, 0x50, std::chrono::milliseconds(300));
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 0x30), ERR_RECEIVE_BUFFER_EMPTY);
}

TEST_F(I2cTest, ControlSetsTheBus) {
    EXPECT_EQ(qbxI2C_Control(handle_, 1, 10, 1), 0);
    virt::I2cBusSettings settings = virt::I2cSettings(*adapter_);
    EXPECT_EQ(settings.speed, 1);
    EXPECT_TRUE(settings.tenBit);
    // 10-bit addressing reaches 10-bit devices only.
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 0x00), ERR_I2C_ADR_NAK);
    virt::AttachI2cDevice(*adapter_, 0x250, std::make_shared<virt::I2cEeprom>(), true);
    EXPECT_EQ(qbxI2C_RegisterWrite(handle_, 0x250, 0x07, 0x99), 0);
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x250, 0x07), 0x99);
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x450, 0x07), ERR_ADDRESS_OUT_OF_RANGE);

    EXPECT_EQ(qbxI2C_Control(handle_, 0, 7, 0), 0);
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 0x00), ERR_I2C_NO_PULLUP_POWER);
    EXPECT_EQ(qbxI2C_Control(handle_, 0, 3, 1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxI2C_Control(handle_, 0, 7, 1), 0);
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0x50, 0x00), 0xFF);
    EXPECT_EQ(qbxI2C_RegisterRead(handle_, 0xA0, 0x00), ERR_ADDRESS_OUT_OF_RANGE);
}

TEST_F(I2cTest, InternalWriteWithTheErrorListCheck) {
    const uint8_t data[2] = {1, 2};
    ASSERT_EQ(qbxSetResponseMode(4), 1);
    EXPECT_EQ(qbxI2C_InternalWrite(handle_, 0x51, 0x10, 2, 2, data), 2);
    adapter_->SetErrorList({ERR_I2C_WRITE_ERROR, ERR_I2C_BUSY});
    EXPECT_EQ(qbxI2C_InternalWrite(handle_, 0x51, 0x10, 2, 2, data), ERR_I2C_WRITE_ERROR);
    std::vector<uint8_t> commands;
    for (const virt::Request &r : adapter_->Received()) {
        commands.push_back(r.command);
    }
    EXPECT_EQ(commands, (std::vector<uint8_t>{Cmd_I2C_WriteInternal, Cmd_GetErrorList, Cmd_I2C_WriteInternal,
                                              Cmd_GetErrorList}));
    // The write's own error reply wins over an empty error list.
    adapter_->SetErrorList({});
    EXPECT_EQ(qbxI2C_InternalWrite(handle_, 0x22, 0x10, 2, 2, data), ERR_I2C_ADR_NAK);

    ASSERT_EQ(qbxSetResponseMode(1), 1);
    adapter_->ClearReceived();
    adapter_->SetErrorList({ERR_I2C_WRITE_ERROR});
    EXPECT_EQ(qbxI2C_InternalWrite(handle_, 0x51, 0x10, 2, 2, data), 2);
    EXPECT_EQ(Count(Cmd_GetErrorList), 0u);
}

TEST_F(I2cTest, InvalidHandleSendsNothing) {
    uint8_t in[4];
    EXPECT_EQ(qbxI2C_RegisterRead(0, 0x50, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxI2C_RegisterWrite(0x3016, 0x50, 0, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxI2C_InternalRead(-1, 0x51, 0, 5, 2, in), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxI2C_BlockWriteBlockRead(handle_ + 1, 0x50, 0, nullptr, 1, in), ERR_INVALID_HANDLE);
    EXPECT_TRUE(adapter_->Received().empty());
}

class I2cOldFirmwareTest : public test::VirtualFixture {
protected:
    I2cOldFirmwareTest() : VirtualFixture("QBT0001:latency_us=0:fw=1.15.0.10,QBT0002:latency_us=0:fw=0.0.0.0") {}
};

// The I2C commands have no firmware minimum: they run on any version,
// unknown (0) included.
TEST_F(I2cOldFirmwareTest, NoVersionGate) {
    for (const char *serial : {"QBT0001", "QBT0002"}) {
        SCOPED_TRACE(serial);
        int h = Open(serial);
        EXPECT_EQ(qbxI2C_RegisterWrite(h, 0x50, 0x05, 0x12), 0);
        EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 0x05), 0x12);
        qbxClose(h);
    }
}

}  // namespace
