// SMBus exports end to end: the I2C payloads they make, the PEC added and
// checked on the host, the default flags, against the virtual SMBus device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link/Commands.h"
#include "link/Packet.h"
#include "support/VirtualFixture.h"
#include "virtual/I2cTargets.h"

using namespace qbx;
using namespace qbx::link;
using virt::Bytes;

namespace {

constexpr int kNoPec = 1;
constexpr int kPec = 2;

uint8_t Pec(const Bytes &bytes) { return Crc8(bytes.data(), bytes.size()); }

class SmbusTest : public test::OpenAdapterFixture {
protected:
    void SetUp() override {
        OpenAdapterFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        device_ = std::dynamic_pointer_cast<virt::SmbusDevice>(virt::FindI2cDevice(*adapter_, 0x0B));
        ASSERT_TRUE(device_);
    }
    template <class F>
    void OnDevice(F f) {
        adapter_->WithLock([&](virt::VirtualAdapter &) {
            f(*device_);
            return 0;
        });
    }

    std::shared_ptr<virt::SmbusDevice> device_;
};

TEST_F(SmbusTest, WriteWordWithPec) {
    EXPECT_EQ(qbxSMBUS_WriteWord(handle_, 0x0B, 0x09, 0x1234, kPec), 0);
    // 09 34 12 and the CRC-8 of 16 09 34 12.
    EXPECT_EQ(Sent(Cmd_I2C_Write), (Bytes{0x00, 0x0B, 0x04, 0x09, 0x34, 0x12, 0xFA}));
    EXPECT_EQ(qbxSMBUS_ReadWord(handle_, 0x0B, 0x09, kPec), 0x1234);
    EXPECT_EQ(qbxSMBUS_ReadWord(handle_, 0x0B, 0x09, kNoPec), 0x1234);
}

TEST_F(SmbusTest, WritePayloads) {
    const uint8_t block[4] = {3, 0xA1, 0xA2, 0xA3};
    struct Case {
        const char *name;
        int (*call)(int, const uint8_t *, int flags);
        Bytes bytes;  // after the address and count, before the PEC
    } cases[] = {
        {"SendByte", [](int h, const uint8_t *, int f) { return qbxSMBUS_SendByte(h, 0x10B, 0x130, f); }, {0x30}},
        {"WriteByte",
         [](int h, const uint8_t *, int f) { return qbxSMBUS_WriteByte(h, 0x0B, 0x31, 0x15A, f); },
         {0x31, 0x5A}},
        {"WriteWord",
         [](int h, const uint8_t *, int f) { return qbxSMBUS_WriteWord(h, 0x0B, 0x02, 0x1BEEF, f); },
         {0x02, 0xEF, 0xBE}},
        {"WriteBlock",
         [](int h, const uint8_t *d, int f) { return qbxSMBUS_WriteBlock(h, 0x0B, 0x21, 4, d, f); },
         {0x21, 3, 0xA1, 0xA2, 0xA3}},
    };
    for (const Case &c : cases) {
        for (int flags : {kNoPec, kPec}) {
            SCOPED_TRACE(std::string(c.name) + (flags == kPec ? " with PEC" : ""));
            EXPECT_EQ(c.call(handle_, block, flags), 0);
            Bytes expected = c.bytes;
            if (flags == kPec) {
                Bytes covered{0x16};
                covered.insert(covered.end(), c.bytes.begin(), c.bytes.end());
                expected.push_back(Pec(covered));
            }
            expected.insert(expected.begin(), {0x00, 0x0B, static_cast<uint8_t>(expected.size())});
            EXPECT_EQ(Sent(Cmd_I2C_Write), expected);
        }
    }
    Bytes stored;
    OnDevice([&](virt::SmbusDevice &d) { stored = d.Register(0x21); });
    EXPECT_EQ(stored, (Bytes{3, 0xA1, 0xA2, 0xA3}));
}

TEST_F(SmbusTest, ReadsAndTheirRequests) {
    OnDevice([](virt::SmbusDevice &d) {
        d.SetWord(0x09, 0x3412);  // 12 34 on the bus
        d.SetByte(0x40, 0x99);
    });
    EXPECT_EQ(qbxSMBUS_ReadWord(handle_, 0x0B, 0x09, kNoPec), 0x3412);
    EXPECT_EQ(Sent(Cmd_I2C_ReadInternal), (Bytes{0x00, 0x0B, 0x01, 0x00, 0x02, 0x09}));
    EXPECT_EQ(qbxSMBUS_ReadWord(handle_, 0x0B, 0x09, kPec), 0x3412);
    EXPECT_EQ(Sent(Cmd_I2C_ReadInternal), (Bytes{0x00, 0x0B, 0x01, 0x00, 0x03, 0x09}));
    EXPECT_EQ(qbxSMBUS_ReadByte(handle_, 0x0B, 0x40, kPec), 0x99);
    EXPECT_EQ(Sent(Cmd_I2C_ReadInternal), (Bytes{0x00, 0x0B, 0x01, 0x00, 0x02, 0x40}));

    // Receive byte reads the register the last command code selected.
    EXPECT_EQ(qbxSMBUS_SendByte(handle_, 0x0B, 0x40, kNoPec), 0);
    EXPECT_EQ(qbxSMBUS_ReceiveByte(handle_, 0x0B, kNoPec), 0x99);
    EXPECT_EQ(Sent(Cmd_I2C_Read), (Bytes{0x00, 0x0B, 0x01}));
    EXPECT_EQ(qbxSMBUS_ReceiveByte(handle_, 0x0B, kPec), 0x99);
    EXPECT_EQ(Sent(Cmd_I2C_Read), (Bytes{0x00, 0x0B, 0x02}));
}

TEST_F(SmbusTest, WrongPecIsRefusedBothWays) {
    // A device whose PEC byte (the last one read) is wrong.
    auto inner = std::make_shared<virt::SmbusDevice>();
    inner->SetWord(0x01, 0x2211);
    inner->SetByte(0x41, 0x33);
    inner->SetBlock(0x22, {4, 5});
    virt::AttachI2cDevice(*adapter_, 0x0C, [inner](uint16_t a, const Bytes &w, size_t n, Bytes &read) {
        int status = inner->Transfer(a, w, n, read);
        if (!read.empty()) {
            read.back() ^= 0x01;
        }
        return status;
    });
    EXPECT_EQ(qbxSMBUS_ReadWord(handle_, 0x0C, 0x01, kPec), ERR_DATA_CRC_FAILED);
    EXPECT_EQ(qbxSMBUS_ReadByte(handle_, 0x0C, 0x41, kPec), ERR_DATA_CRC_FAILED);
    EXPECT_EQ(qbxSMBUS_ReceiveByte(handle_, 0x0C, kPec), ERR_DATA_CRC_FAILED);
    uint8_t data[2] = {};
    EXPECT_EQ(qbxSMBUS_ReadBlock(handle_, 0x0C, 0x22, 2, data, kPec), ERR_DATA_CRC_FAILED);
    EXPECT_EQ(data[0], 4);  // the data are stored all the same
    EXPECT_EQ(data[1], 5);
    // The same reads without PEC take the bytes as they come.
    EXPECT_EQ(qbxSMBUS_ReadByte(handle_, 0x0C, 0x41, kNoPec), 0x32);

    // The device refuses a write whose PEC is wrong.
    const uint8_t bad[4] = {0x05, 0x34, 0x12, 0x01};  // the PEC would be 0x00
    EXPECT_EQ(qbxI2C_RawWrite(handle_, 0x0B, 4, bad), ERR_I2C_DATA_NAK);
    EXPECT_EQ(qbxSMBUS_ReadWord(handle_, 0x0B, 0x05, kNoPec), 0);
}

TEST_F(SmbusTest, ReadBlock) {
    OnDevice([](virt::SmbusDevice &d) { d.SetBlock(0x22, {1, 2, 3, 4}); });
    uint8_t data[8];
    std::memset(data, 0xCC, sizeof data);
    EXPECT_EQ(qbxSMBUS_ReadBlock(handle_, 0x0B, 0x22, 4, data, kPec), 4);
    EXPECT_EQ(Sent(Cmd_I2C_ReadInternal), (Bytes{0x00, 0x0B, 0x01, 0x00, 0x06, 0x22}));
    EXPECT_EQ(0, std::memcmp(data, "\x01\x02\x03\x04", 4));

    // With PEC, a count of 4 with fewer bytes delivered does not fit.
    EXPECT_EQ(qbxSMBUS_ReadBlock(handle_, 0x0B, 0x22, 2, data, kPec), ERR_DATA_READ_ERROR);
    // Without, no more than Length bytes are stored.
    std::memset(data, 0xCC, sizeof data);
    EXPECT_EQ(qbxSMBUS_ReadBlock(handle_, 0x0B, 0x22, 2, data, kNoPec), 2);
    EXPECT_EQ(data[1], 2);
    EXPECT_EQ(data[2], 0xCC);

    uint8_t big[64];
    EXPECT_EQ(qbxSMBUS_ReadBlock(handle_, 0x0B, 0x22, 53, big, kNoPec), 4);
    EXPECT_EQ(Sent(Cmd_I2C_ReadInternal), (Bytes{0x00, 0x0B, 0x01, 0x00, 54, 0x22}));
    adapter_->ClearReceived();
    EXPECT_EQ(qbxSMBUS_ReadBlock(handle_, 0x0B, 0x22, 54, big, kNoPec), ERR_TOO_MUCH_DATA);
    EXPECT_TRUE(adapter_->Received().empty());

    // A block written with PEC reads back with PEC.
    const uint8_t block[4] = {3, 7, 8, 9};
    EXPECT_EQ(qbxSMBUS_WriteBlock(handle_, 0x0B, 0x2F, 4, block, kPec), 0);
    EXPECT_EQ(qbxSMBUS_ReadBlock(handle_, 0x0B, 0x2F, 3, data, kPec), 3);
    EXPECT_EQ(0, std::memcmp(data, block + 1, 3));
}

TEST_F(SmbusTest, DefaultFlags) {
    auto sendByteCount = [&] {
        EXPECT_EQ(qbxSMBUS_SendByte(handle_, 0x0B, 0x30, 0), 0);
        return Sent(Cmd_I2C_Write)[2];
    };
    EXPECT_EQ(sendByteCount(), 1) << "no PEC at load";
    EXPECT_EQ(qbxSMBUS_Control(handle_, 2), 0);
    EXPECT_EQ(sendByteCount(), 2);
    for (int refused : {3, 0, 4, 7}) {
        EXPECT_EQ(qbxSMBUS_Control(handle_, refused), ERR_PARAM_OUT_OF_RANGE) << refused;
    }
    EXPECT_EQ(sendByteCount(), 2) << "the refusals keep the default";
    EXPECT_EQ(qbxSMBUS_Control(handle_, 1), 0);
    EXPECT_EQ(sendByteCount(), 1);
    EXPECT_EQ(qbxSMBUS_Control(handle_, 6), 0);
    EXPECT_EQ(sendByteCount(), 2);
    // A per-call Flags value wins over the default.
    EXPECT_EQ(qbxSMBUS_SendByte(handle_, 0x0B, 0x30, kNoPec), 0);
    EXPECT_EQ(Sent(Cmd_I2C_Write)[2], 1);

    adapter_->ClearReceived();
    EXPECT_EQ(qbxSMBUS_Control(0x3016, 2), ERR_INVALID_HANDLE);
    uint8_t echo[4];
    EXPECT_EQ(qbxSMBUS_GetEchoBuffer(0, 4, echo), ERR_UNIMPLEMENTED_FUNCTION);
    EXPECT_EQ(qbxSMBUS_GetEchoBuffer(handle_, 4, echo), ERR_UNIMPLEMENTED_FUNCTION);
    EXPECT_TRUE(adapter_->Received().empty());
}

TEST_F(SmbusTest, BlockWriteBlockRead) {
    const uint8_t write[2] = {0xA1, 0xA2};
    uint8_t read[8] = {};
    // Against the default device: the block register takes the written block
    // and is read back. The adapter keeps the device's count byte, so the host
    // gets the data alone, and with PEC the device's PEC (which covers that
    // count byte) matches the one the host works out from nReadBytes.
    EXPECT_EQ(qbxSMBUS_BlockWriteBlockRead(handle_, 0x0B, 0x21, 2, write, 2, read, kNoPec), 2);
    EXPECT_EQ(Sent(Cmd_I2C_BlkWriteBlkRead), (Bytes{0x00, 0x0B, 0x04, 0x02, 0x21, 0x02, 0xA1, 0xA2}));
    EXPECT_EQ(0, std::memcmp(read, "\xA1\xA2", 2));
    const uint8_t three[3] = {1, 2, 3};
    for (int flags : {kNoPec, kPec}) {
        SCOPED_TRACE(flags);
        std::memset(read, 0xCC, sizeof read);
        EXPECT_EQ(qbxSMBUS_BlockWriteBlockRead(handle_, 0x0B, 0x20, 3, three, 3, read, flags), 3);
        EXPECT_EQ(0, std::memcmp(read, three, 3));
        EXPECT_EQ(read[3], 0xCC);
    }
    // All 16 bits of the address go to the I2C transfer.
    EXPECT_EQ(qbxSMBUS_BlockWriteBlockRead(handle_, 0x010B, 0x21, 2, write, 3, read, kNoPec),
              ERR_ADDRESS_OUT_OF_RANGE);
    EXPECT_EQ(Sent(Cmd_I2C_BlkWriteBlkRead)[0], 0x01);

    // A device answering two bytes and the PEC over write address, command,
    // count, data, read address, read count and the bytes read.
    Bytes answer;
    virt::AttachI2cDevice(*adapter_, 0x0C, [&answer](uint16_t, const Bytes &, size_t, Bytes &out) {
        out = answer;
        return 0;
    });
    const Bytes covered{0x18, 0x21, 0x02, 0xA1, 0xA2, 0x19, 0x02, 0x5A, 0x5B};
    answer = {0x5A, 0x5B, Pec(covered)};
    std::memset(read, 0, sizeof read);
    EXPECT_EQ(qbxSMBUS_BlockWriteBlockRead(handle_, 0x0C, 0x21, 2, write, 2, read, kPec), 2);
    EXPECT_EQ(Sent(Cmd_I2C_BlkWriteBlkRead)[3], 3) << "nReadBytes + 1 with PEC";
    EXPECT_EQ(read[0], 0x5A);
    EXPECT_EQ(read[1], 0x5B);
    answer.back() ^= 0x80;
    EXPECT_EQ(qbxSMBUS_BlockWriteBlockRead(handle_, 0x0C, 0x21, 2, write, 2, read, kPec), ERR_DATA_CRC_FAILED);
    answer.pop_back();
    EXPECT_EQ(qbxSMBUS_BlockWriteBlockRead(handle_, 0x0C, 0x21, 2, write, 2, read, kPec), ERR_DATA_READ_ERROR);
    // Without PEC a short answer counts what came.
    std::memset(read, 0xCC, sizeof read);
    answer = {0x01};
    EXPECT_EQ(qbxSMBUS_BlockWriteBlockRead(handle_, 0x0C, 0x21, 2, write, 2, read, kNoPec), 1);
    EXPECT_EQ(read[1], 0xCC);
}

TEST_F(SmbusTest, WriteLimits) {
    uint8_t data[255] = {};
    uint8_t read[4];
    // The EEPROM at 0x50 takes writes of any length.
    EXPECT_EQ(qbxSMBUS_WriteBlock(handle_, 0x50, 0, 50, data, kNoPec), 0);
    EXPECT_EQ(qbxSMBUS_WriteBlock(handle_, 0x50, 0, 49, data, kPec), 0);
    EXPECT_EQ(qbxSMBUS_BlockWriteBlockRead(handle_, 0x50, 0, 48, data, 1, read, kNoPec), 1);
    size_t sent = adapter_->Received().size();
    EXPECT_EQ(qbxSMBUS_WriteBlock(handle_, 0x50, 0, 51, data, kNoPec), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(qbxSMBUS_WriteBlock(handle_, 0x50, 0, 50, data, kPec), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(qbxSMBUS_BlockWriteBlockRead(handle_, 0x50, 0, 49, data, 1, read, kNoPec), ERR_TOO_MUCH_DATA);
    // Counts that the one-byte I2C count cannot carry are refused too, rather
    // than sent cut to a short write.
    EXPECT_EQ(qbxSMBUS_WriteBlock(handle_, 0x50, 0, 255, data, kNoPec), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(qbxSMBUS_WriteBlock(handle_, 0x50, 0, 254, data, kPec), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(qbxSMBUS_BlockWriteBlockRead(handle_, 0x50, 0, 254, data, 1, read, kNoPec), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(adapter_->Received().size(), sent);
    EXPECT_EQ(qbxSMBUS_WriteBlock(handle_, 0x50, 0, 2, nullptr, kNoPec), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxSMBUS_BlockWriteBlockRead(handle_, 0x50, 0, 0, nullptr, 1, nullptr, kNoPec), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(adapter_->Received().size(), sent);
}

TEST_F(SmbusTest, I2cStatusesComeThrough) {
    uint8_t data[4];
    EXPECT_EQ(qbxSMBUS_WriteWord(handle_, 0x22, 0x01, 0x1234, kPec), ERR_I2C_ADR_NAK);
    EXPECT_EQ(qbxSMBUS_ReadWord(handle_, 0x22, 0x01, kPec), ERR_I2C_ADR_NAK);
    EXPECT_EQ(qbxSMBUS_ReceiveByte(handle_, 0x22, kNoPec), ERR_I2C_ADR_NAK);
    EXPECT_EQ(qbxSMBUS_ReadBlock(handle_, 0x22, 0x20, 2, data, kPec), ERR_I2C_ADR_NAK);
    // A device that cuts a word short.
    virt::AttachI2cDevice(*adapter_, 0x0C, [](uint16_t, const Bytes &, size_t, Bytes &out) {
        out = {0x12};
        return 0;
    });
    EXPECT_EQ(qbxSMBUS_ReadWord(handle_, 0x0C, 0x01, kNoPec), ERR_DATA_READ_ERROR);

    adapter_->ClearReceived();
    EXPECT_EQ(qbxSMBUS_ReadWord(0, 0x0B, 0x01, kPec), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxSMBUS_WriteByte(-5, 0x0B, 0x30, 1, kPec), ERR_INVALID_HANDLE);
    EXPECT_TRUE(adapter_->Received().empty());
}

TEST_F(SmbusTest, ResponseModeTwo) {
    OnDevice([](virt::SmbusDevice &d) { d.SetWord(0x03, 0xABCD); });
    ASSERT_EQ(qbxSetResponseMode(2), 1);
    uint8_t data[4] = {0xCC};
    EXPECT_EQ(qbxSMBUS_ReadWord(handle_, 0x0B, 0x03, kPec), 0);
    EXPECT_EQ(qbxSMBUS_ReceiveByte(handle_, 0x0B, kPec), 0);
    EXPECT_EQ(qbxSMBUS_ReadBlock(handle_, 0x0B, 0x20, 2, data, kPec), 0);
    EXPECT_EQ(data[0], 0xCC);
    EXPECT_EQ(qbxSMBUS_ReadWord(handle_, 0x22, 0x03, kPec), ERR_I2C_ADR_NAK);
    ASSERT_EQ(qbxSetResponseMode(1), 2);
    EXPECT_EQ(qbxSMBUS_ReadWord(handle_, 0x0B, 0x03, kPec), 0xABCD);
}

}  // namespace
