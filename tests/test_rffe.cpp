// RFFE through the exported interface: the packets of each command kind, the
// register spaces of the virtual slaves, and what the reads store.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "link/Commands.h"
#include "support/VirtualFixture.h"

using namespace qbx;
using namespace qbx::link;
using virt::Bytes;

namespace {

using RffeTest = test::OpenAdapterFixture;

// Calls the RFFE reads and writes through the fixture's open handle and checks the result, the
// payload the adapter received and the bytes stored for the caller. The virtual slaves keep what
// is written, so reads here often depend on writes earlier in the same test. Where a test needs a
// reply the slaves would not give, Answer or FailCommand sets it, and it stays set for later calls
// of that command.
TEST_F(RffeTest, PacketsOfEachKind) {
    const unsigned char data[] = {0xAA, 0xBB};
    unsigned char read[8] = {};
    // Slave, register and data values are cut to their field: 0x10F is sent as 0F, and 0x1C5 as
    // C5. In the cut long write, address 0x51234 becomes 12 34 and length 0x101 becomes 1, so a
    // single data byte follows. The read rows turn their value or count into 0 or -1, so that one
    // check serves the whole table.
    struct Case {
        const char *name;
        std::function<int()> call;
        uint8_t command;
        Bytes payload;
    } cases[] = {
        {"RegisterZeroWrite",
         [&] { return qbxRFFE_RegisterZeroWrite(handle_, 0x10F, 0x1C5); },
         Cmd_RFFE_RegZeroWrite,
         {0x0F, 0xC5}},
        {"RegisterWrite",
         [&] { return qbxRFFE_RegisterWrite(handle_, 0x0F, 0x11C, 0x33); },
         Cmd_RFFE_RegWrite,
         {0x0F, 0x1C, 0x33}},
        {"ExtRegisterWrite",
         [&] { return qbxRFFE_ExtRegisterWrite(handle_, 0x0F, 0x20, 2, data); },
         Cmd_RFFE_ExtRegWrite,
         {0x0F, 0x20, 0x02, 0xAA, 0xBB}},
        {"ExtRegisterWriteLong",
         [&] { return qbxRFFE_ExtRegisterWriteLong(handle_, 0x0F, 0x1234, 2, data); },
         Cmd_RFFE_ExtRegWriteLong,
         {0x0F, 0x12, 0x34, 0x02, 0xAA, 0xBB}},
        {"ExtRegisterWriteLong cut",
         [&] { return qbxRFFE_ExtRegisterWriteLong(handle_, 0x0F, 0x51234, 0x101, data); },
         Cmd_RFFE_ExtRegWriteLong,
         {0x0F, 0x12, 0x34, 0x01, 0xAA}},
        {"RegisterRead",
         [&] { return qbxRFFE_RegisterRead(handle_, 0x0F, 0x1C) == 0x33 ? 0 : -1; },
         Cmd_RFFE_RegRead,
         {0x0F, 0x1C}},
        {"ExtRegisterRead",
         [&] { return qbxRFFE_ExtRegisterRead(handle_, 0x0F, 0x20, 4, read) == 4 ? 0 : -1; },
         Cmd_RFFE_ExtRegRead,
         {0x0F, 0x20, 0x04}},
        {"ExtRegisterReadLong",
         [&] { return qbxRFFE_ExtRegisterReadLong(handle_, 0x0F, 0x1234, 2, read) == 2 ? 0 : -1; },
         Cmd_RFFE_ExtRegReadLong,
         {0x0F, 0x12, 0x34, 0x02}},
    };
    // The order matters: the RegisterRead row expects the 0x33 that the RegisterWrite row stored.
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(Sent(c.command), c.payload) << c.name;
    }
    // Left by the last row, which reads back address 0x1234. The cut write in between stored 0xAA
    // over the 0xAA already there, so both bytes are as first written.
    EXPECT_EQ(read[0], 0xAA);
    EXPECT_EQ(read[1], 0xBB);
}

TEST_F(RffeTest, OneRegisterSpacePerSlaveSharedByAllForms) {
    ASSERT_EQ(qbxRFFE_RegisterZeroWrite(handle_, 3, 0x5A), 0);
    ASSERT_EQ(qbxRFFE_RegisterWrite(handle_, 3, 0x01, 0x11), 0);
    const unsigned char data[] = {0x22, 0x33, 0x44};
    // Fills registers 2 to 4, next to register 0 and register 1 from the two calls above. The long
    // write below puts the same bytes at 0x0100 to 0x0102.
    ASSERT_EQ(qbxRFFE_ExtRegisterWrite(handle_, 3, 0x02, 3, data), 0);
    ASSERT_EQ(qbxRFFE_ExtRegisterWriteLong(handle_, 3, 0x0100, 3, data), 0);

    unsigned char read[6] = {};
    // Five registers from 0 on gather the bytes of three different write forms in one read.
    EXPECT_EQ(qbxRFFE_ExtRegisterReadLong(handle_, 3, 0x0000, 5, read), 5);
    const unsigned char low[5] = {0x5A, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(0, std::memcmp(read, low, 5));
    EXPECT_EQ(qbxRFFE_RegisterRead(handle_, 3, 0x04), 0x44);
    EXPECT_EQ(qbxRFFE_ExtRegisterReadLong(handle_, 3, 0x0101, 2, read), 2);
    EXPECT_EQ(read[0], 0x33);
    EXPECT_EQ(qbxRFFE_RegisterRead(handle_, 4, 0x01), 0) << "another slave has its own space";
}

TEST_F(RffeTest, WriteLimits) {
    std::vector<unsigned char> data(60, 0x11);
    // The largest lengths accepted. The long form has one more address byte, so its limit is one
    // lower: 3 + 51 and 4 + 50 both make a payload of 54 bytes.
    EXPECT_EQ(qbxRFFE_ExtRegisterWrite(handle_, 1, 0, 51, data.data()), 0);
    EXPECT_EQ(qbxRFFE_ExtRegisterWriteLong(handle_, 1, 0, 50, data.data()), 0);
    // Drops the two accepted writes, so that the check for an empty list covers the refused ones
    // alone.
    adapter_->ClearReceived();
    EXPECT_EQ(qbxRFFE_ExtRegisterWrite(handle_, 1, 0, 52, data.data()), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(qbxRFFE_ExtRegisterWriteLong(handle_, 1, 0, 51, data.data()), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(qbxRFFE_ExtRegisterWrite(handle_, 1, 0, 2, nullptr), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxRFFE_ExtRegisterWriteLong(handle_, 1, 0, 2, nullptr), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_TRUE(adapter_->Received().empty()) << "refused writes send nothing";
    EXPECT_EQ(qbxRFFE_ExtRegisterWrite(handle_, 1, 0, 0, nullptr), 0) << "no data needs no buffer";
    EXPECT_EQ(Sent(Cmd_RFFE_ExtRegWrite), (Bytes{0x01, 0x00, 0x00}));
    adapter_->FailCommand(Cmd_RFFE_RegWrite, ERR_TIMEOUT);
    EXPECT_EQ(qbxRFFE_RegisterWrite(handle_, 1, 0, 0), ERR_TIMEOUT);
}

TEST_F(RffeTest, RegisterReadNeedsExactlyOneByte) {
    Answer(Cmd_RFFE_RegRead, {});
    EXPECT_EQ(qbxRFFE_RegisterRead(handle_, 1, 2), ERR_RECEIVE_BUFFER_EMPTY) << "no byte is no value";
    Answer(Cmd_RFFE_RegRead, {0x12, 0x34});
    EXPECT_EQ(qbxRFFE_RegisterRead(handle_, 1, 2), ERR_BUFFER_TOO_SMALL);
    Answer(Cmd_RFFE_RegRead, {0xFE});
    EXPECT_EQ(qbxRFFE_RegisterRead(handle_, 1, 2), 0xFE);
    // The answer 0xFE set above still applies. The extended reads differ here: in mode 2 they
    // return 0 and store nothing.
    qbxSetResponseMode(2);
    EXPECT_EQ(qbxRFFE_RegisterRead(handle_, 1, 2), 0xFE) << "read in every response mode";
    adapter_->FailCommand(Cmd_RFFE_RegRead, ERR_TIMEOUT);
    EXPECT_EQ(qbxRFFE_RegisterRead(handle_, 1, 2), ERR_TIMEOUT);
}

TEST_F(RffeTest, ExtendedReadsStoreOnlyWhatCameAndWasAskedFor) {
    struct {
        unsigned char data[4];
        // Lies directly behind data, so bytes stored past the four asked for would change it.
        unsigned char guard[8];
    } buffer;
    std::memset(&buffer, 0x7E, sizeof buffer);
    Answer(Cmd_RFFE_ExtRegRead, {1, 2});
    EXPECT_EQ(qbxRFFE_ExtRegisterRead(handle_, 1, 0, 4, buffer.data), 2) << "a short reply gives its own count";
    EXPECT_EQ(buffer.data[2], 0x7E) << "and nothing beyond it";
    Answer(Cmd_RFFE_ExtRegRead, {1, 2, 3});
    EXPECT_EQ(qbxRFFE_ExtRegisterRead(handle_, 1, 0, 4, buffer.data), 3) << "one short of a full reply";
    EXPECT_EQ(buffer.data[3], 0x7E);
    // Filled afresh because the reads above stored 1, 2 and 3, which would hide whether the empty
    // reply left the first byte alone.
    std::memset(&buffer, 0x7E, sizeof buffer);
    Answer(Cmd_RFFE_ExtRegRead, {});
    EXPECT_EQ(qbxRFFE_ExtRegisterRead(handle_, 1, 0, 4, buffer.data), 0) << "a reply without data stores none";
    EXPECT_EQ(buffer.data[0], 0x7E);
    // Twenty bytes for a request of four. The call reports an error instead of a count, and the
    // guard must be untouched.
    Answer(Cmd_RFFE_ExtRegReadLong, Bytes(20, 0x55));
    EXPECT_EQ(qbxRFFE_ExtRegisterReadLong(handle_, 1, 0, 4, buffer.data), ERR_BUFFER_TOO_SMALL);
    for (unsigned char g : buffer.guard) {
        EXPECT_EQ(g, 0x7E);
    }
}

TEST_F(RffeTest, ExtendedReadsThatSkipTheirReply) {
    unsigned char buffer[4] = {0x7E, 0x7E, 0x7E, 0x7E};
    // Without a buffer, or with a length of 0 as in the next call, there is nowhere to put data,
    // and the result is 0 rather than an error.
    EXPECT_EQ(qbxRFFE_ExtRegisterRead(handle_, 1, 0, 4, nullptr), 0);
    EXPECT_EQ(qbxRFFE_ExtRegisterReadLong(handle_, 1, 0, 0, buffer), 0);
    EXPECT_EQ(adapter_->Received().size(), 2u) << "the requests still go out";
    qbxSetResponseMode(2);
    EXPECT_EQ(qbxRFFE_ExtRegisterRead(handle_, 1, 0, 4, buffer), 0);
    EXPECT_EQ(buffer[0], 0x7E);
    qbxSetResponseMode(1);
    // The request goes out before the length is refused, which the next check shows: its payload
    // carries the 65.
    EXPECT_EQ(qbxRFFE_ExtRegisterRead(handle_, 1, 0, 65, buffer), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(Sent(Cmd_RFFE_ExtRegRead), (Bytes{0x01, 0x00, 65}));
    // Every reply was consumed: the next read gets its own.
    ASSERT_EQ(qbxRFFE_RegisterWrite(handle_, 1, 0, 0x99), 0);
    // A reply left over from one of the reads above would be taken here in place of 0x99.
    EXPECT_EQ(qbxRFFE_ExtRegisterRead(handle_, 1, 0, 1, buffer), 1);
    EXPECT_EQ(buffer[0], 0x99);
}

// Covers zero, a negative number and a positive number that is no open handle, spread over a
// write, a plain read and an extended read.
TEST_F(RffeTest, InvalidHandleSendsNothing) {
    unsigned char buffer[4];
    EXPECT_EQ(qbxRFFE_RegisterWrite(0, 1, 0, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxRFFE_RegisterRead(-1, 1, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(qbxRFFE_ExtRegisterReadLong(0x3016, 1, 0, 4, buffer), ERR_INVALID_HANDLE);
    EXPECT_TRUE(adapter_->Received().empty());
}

}  // namespace
