// Strobix and OneWire through the exported interface: the bytes that reach
// the adapter, the limits, and what the reads store.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/Commands.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"

using namespace qbx;
using namespace qbx::link;
using virt::Bytes;

namespace {

using SingleWireTest = test::OpenAdapterFixture;

// The payload is the byte count, the bytes, the bit count, one byte for each loose bit, and then
// the last two arguments, each cut to its low byte.
TEST_F(SingleWireTest, StrobixWriteLayouts) {
    const unsigned char bytes[] = {0xAA, 0x55};
    const unsigned char bits[] = {0x01, 0x00, 0x01};
    EXPECT_EQ(qbxStrobix_Write(handle_, bytes, 2, bits, 3, 1, 1), 0);
    EXPECT_EQ(Sent(Cmd_Strobix_Write), (Bytes{0x02, 0xAA, 0x55, 0x03, 0x01, 0x00, 0x01, 0x01, 0x01}));
    // Without data bytes the count sent is 0, although the call says 2. The last arguments show
    // the cut: 0x102 goes out as 0x02 and 0x1FF as 0xFF.
    EXPECT_EQ(qbxStrobix_Write(handle_, nullptr, 2, bits, 3, 0x102, 0x1FF), 0);
    EXPECT_EQ(Sent(Cmd_Strobix_Write), (Bytes{0x00, 0x03, 0x01, 0x00, 0x01, 0x02, 0xFF}));
    EXPECT_EQ(qbxStrobix_Write(handle_, bytes, 2, nullptr, 0, 3, 0), 0);
    EXPECT_EQ(Sent(Cmd_Strobix_Write), (Bytes{0x02, 0xAA, 0x55, 0x00, 0x03, 0x00}));
    EXPECT_EQ(qbxStrobix_Control(handle_, 0x1FF, 0x20), 0);
    EXPECT_EQ(Sent(Cmd_Strobix_Control), (Bytes{0xFF, 0x20}));
}

TEST_F(SingleWireTest, StrobixWriteLimits) {
    std::vector<unsigned char> data(64, 0x11);
    // The check adds 5 to the two counts: 45 + 4 + 5 = 54 is the largest sum accepted here. The
    // payload itself is 1 + 45 + 1 + 4 + 2 = 53 bytes.
    EXPECT_EQ(qbxStrobix_Write(handle_, data.data(), 45, data.data(), 4, 0, 0), 0) << "54 with the 5 extra";
    EXPECT_EQ(Sent(Cmd_Strobix_Write).size(), 53u);
    // Forgets the accepted write, so that the last check sees only what the refused calls sent.
    adapter_->ClearReceived();
    struct Case {
        const unsigned char *bytes;
        int nBytes;
        const unsigned char *bits;
        int nBits;
    } refused[] = {
        {data.data(), 46, data.data(), 4},  // 55
        {data.data(), 0, data.data(), 9},   // more than 8 loose bits
        {data.data(), 2, nullptr, 2},       // loose bits from nowhere
        {nullptr, 50, data.data(), 0},      // the check counts nBytes even without DataBytes
    };
    for (const Case &c : refused) {
        // The last case is refused by its sum alone, 50 + 0 + 5 = 55, even though no data byte
        // would have been sent.
        EXPECT_EQ(qbxStrobix_Write(handle_, c.bytes, c.nBytes, c.bits, c.nBits, 0, 0), ERR_PARAM_OUT_OF_RANGE)
            << c.nBytes << " bytes, " << c.nBits << " bits";
    }
    EXPECT_TRUE(adapter_->Received().empty());
}

TEST_F(SingleWireTest, StrobixReadStoresBytesThenBits) {
    unsigned char buffer[8];
    // A filler that the expected answer does not contain, so that each byte the call stored shows,
    // and each it left alone.
    std::memset(buffer, 0x7E, sizeof buffer);
    // The result counts stored bytes: 3 data bytes and 2 loose bits, which take a whole byte each,
    // make 5.
    EXPECT_EQ(qbxStrobix_Read(handle_, 0x105, 3, 2, buffer), 5);
    EXPECT_EQ(Sent(Cmd_Strobix_Read), (Bytes{0x05, 0x03, 0x02}));
    const unsigned char expected[8] = {0xC0, 0xC1, 0xC2, 0x01, 0x00, 0x7E, 0x7E, 0x7E};
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof buffer));
    // With no data bytes the loose bit moves to the front of the buffer.
    EXPECT_EQ(qbxStrobix_Read(handle_, 0, 0, 1, buffer), 1);
    EXPECT_EQ(buffer[0], 0x01);
}

// A refused check is the result of building the packet: the frame goes on to
// its acknowledgement and closing lines instead of leaving early.
TEST_F(SingleWireTest, RefusedStrobixChecksEndThroughTheFrame) {
    const unsigned char data[2] = {};
    unsigned char buffer[8];
    // One refusal for each function: 9 loose bits, a read of nothing, and 409 bits.
    const std::function<int()> calls[] = {
        [&] { return qbxStrobix_Write(handle_, data, 2, data, 9, 0, 0); },
        [&] { return qbxStrobix_Read(handle_, 0, 0, 0, buffer); },
        [&] { return qbxStrobix_WriteAndRead(handle_, 409, data, buffer, 0, 0); },
    };
    for (const auto &call : calls) {
        // A capture around nothing still holds the text that every capture begins with. Cutting
        // that length off leaves only the lines of the call itself.
        size_t before = test::TraceOf([] {}).size();
        std::string text = test::TraceOf([&] { EXPECT_EQ(call(), ERR_PARAM_OUT_OF_RANGE); }).substr(before);
        // This line belongs to the early way out, which a refused check must not take.
        EXPECT_EQ(text.find("Exiting function"), std::string::npos) << text;
        for (const char *line :
             {"Error: variable 'ret' set to -26", "Return code set to -26", "Returning value -26"}) {
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        }
    }
    EXPECT_TRUE(adapter_->Received().empty());
}

TEST_F(SingleWireTest, StrobixReadLimits) {
    unsigned char buffer[64];
    // Nothing asked for, 65 bytes, 9 bits, and 0x100 bytes. The last would become 0 in the
    // one-byte field, so the check has to look at the full value.
    for (auto [bytes, bits] : {std::pair{0, 0}, {65, 0}, {0, 9}, {0x100, 0}}) {
        EXPECT_EQ(qbxStrobix_Read(handle_, 0, bytes, bits, buffer), ERR_PARAM_OUT_OF_RANGE) << bytes << "/" << bits;
    }
    EXPECT_TRUE(adapter_->Received().empty()) << "refused reads send nothing";

    // 52 to 64 bytes run on the adapter, but the data cannot come back.
    EXPECT_EQ(qbxStrobix_Read(handle_, 0, 52, 0, buffer), ERR_TOO_MUCH_DATA);
    EXPECT_EQ(Sent(Cmd_Strobix_Read), (Bytes{0x00, 52, 0x00}));
    // Had the reply of the 52-byte read been left waiting, this read could have taken it for its
    // own.
    EXPECT_EQ(qbxStrobix_Read(handle_, 0, 2, 0, buffer), 2) << "the refused read's reply was consumed";
    EXPECT_EQ(buffer[1], 0xC1);
}

TEST_F(SingleWireTest, StrobixReadsNeverStoreMoreThanAsked) {
    struct {
        // The guard lies directly behind the three bytes, so a store past the third one changes
        // it.
        unsigned char data[3];
        unsigned char guard[8];
    } buffer;
    std::memset(&buffer, 0x7E, sizeof buffer);
    // The adapter answers 20 bytes where 2 bytes and 1 bit were asked for; the call must stop at
    // 3.
    Answer(Cmd_Strobix_Read, Bytes(20, 0x33));
    EXPECT_EQ(qbxStrobix_Read(handle_, 0, 2, 1, buffer.data), 3);
    Answer(Cmd_Strobix_WriteAndRead, Bytes(20, 0x44));
    const unsigned char write[3] = {1, 2, 3};
    // 20 bits round up to 3 bytes, the size of the buffer.
    EXPECT_EQ(qbxStrobix_WriteAndRead(handle_, 20, write, buffer.data, 0, 0), 3);
    const unsigned char expected[3] = {0x44, 0x44, 0x44};
    EXPECT_EQ(0, std::memcmp(buffer.data, expected, 3));
    for (unsigned char g : buffer.guard) {
        EXPECT_EQ(g, 0x7E);
    }

    // Without a buffer the request still goes out and its reply is consumed.
    EXPECT_EQ(qbxStrobix_Read(handle_, 0, 2, 0, nullptr), 0);
    EXPECT_EQ(qbxStrobix_WriteAndRead(handle_, 8, write, nullptr, 0, 0), 0);
    // Two of each: one call with a buffer and one without.
    EXPECT_EQ(adapter_->ReceivedCount(Cmd_Strobix_Read), 2u);
    EXPECT_EQ(adapter_->ReceivedCount(Cmd_Strobix_WriteAndRead), 2u);
    // A reply left over from the calls without a buffer would disturb this read.
    EXPECT_EQ(qbxStrobix_Read(handle_, 0, 1, 0, buffer.data), 1);
}

TEST_F(SingleWireTest, StrobixWriteAndRead) {
    // 51 bytes, enough for the largest bit count passed below that is not out of range: 401 bits.
    const unsigned char write[51] = {0xA5, 0x0F};
    unsigned char read[51] = {};
    EXPECT_EQ(qbxStrobix_WriteAndRead(handle_, 12, write, read, 0x103, 4), 2);
    // The bit count goes out in two bytes, high byte first, then the low bytes of the two last
    // arguments, then the data: 12 bits take 2 bytes.
    EXPECT_EQ(Sent(Cmd_Strobix_WriteAndRead), (Bytes{0x00, 0x0C, 0x03, 0x04, 0xA5, 0x0F}));
    EXPECT_EQ(read[0], 0x5A) << "the virtual device answers the complement";
    EXPECT_EQ(read[1], 0xF0);
    EXPECT_EQ(qbxStrobix_WriteAndRead(handle_, 400, write, read, 0, 0), 50);
    // 400 bits are 50 bytes, and with the 4 bytes in front the payload is 54.
    EXPECT_EQ(Sent(Cmd_Strobix_WriteAndRead).size(), 54u);

    adapter_->ClearReceived();
    EXPECT_EQ(qbxStrobix_WriteAndRead(handle_, 0, write, read, 0, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxStrobix_WriteAndRead(handle_, 409, write, read, 0, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(qbxStrobix_WriteAndRead(handle_, 8, nullptr, read, 0, 0), ERR_PARAM_OUT_OF_RANGE);
    // 401 bits need 51 bytes, one more than the 50 that still went through. The result differs
    // from that for 409 bits, but here too nothing is sent.
    EXPECT_EQ(qbxStrobix_WriteAndRead(handle_, 401, write, read, 0, 0), ERR_TOO_MUCH_DATA);
    EXPECT_TRUE(adapter_->Received().empty());
}

TEST_F(SingleWireTest, StrobixReadsInResponseModeTwoAndOnErrors) {
    unsigned char buffer[4] = {0x7E, 0x7E, 0x7E, 0x7E};
    const unsigned char write[1] = {0};
    // The mode is set without a handle, so it is not tied to this adapter; the test goes back to
    // mode 1 below.
    qbxSetResponseMode(2);
    // In mode 2 the reads report success without data: the result is 0 and the buffer keeps its
    // filler.
    EXPECT_EQ(qbxStrobix_Read(handle_, 0, 2, 0, buffer), 0);
    EXPECT_EQ(qbxStrobix_WriteAndRead(handle_, 8, write, buffer, 0, 0), 0);
    EXPECT_EQ(buffer[0], 0x7E);
    // The failure stays in force until it is set back to 0, so it meets the reads in both modes.
    adapter_->FailCommand(Cmd_Strobix_Read, ERR_TIMEOUT);
    EXPECT_EQ(qbxStrobix_Read(handle_, 0, 2, 0, buffer), ERR_TIMEOUT) << "the ack still reports the error";
    qbxSetResponseMode(1);
    EXPECT_EQ(qbxStrobix_Read(handle_, 0, 2, 0, buffer), ERR_TIMEOUT);
    adapter_->FailCommand(Cmd_Strobix_Read, 0);
    EXPECT_EQ(qbxStrobix_Read(handle_, 0, 2, 0, buffer), 2);
}

TEST_F(SingleWireTest, OneWireLayouts) {
    // Each call is paired with the exact payload it must produce. Values too wide for their field
    // lose their high bits: 0x12345 goes out as 0x2345, and 0x10001 as 0x0001.
    struct Case {
        const char *name;
        std::function<int()> call;
        uint8_t command;
        Bytes payload;
    } cases[] = {
        {"SetMode", [&] { return qbxOneWire_SetMode(handle_, 0x102); }, Cmd_OneWire_SetMode, {0x02, 0x00}},
        {"PulseSetup",
         [&] { return qbxOneWire_PulseSetup(handle_, 1000, 20, 30, 40, 1); },
         Cmd_OneWire_PulseSetup,
         {0x03, 0xE8, 0x00, 0x14, 0x00, 0x1E, 0x00, 0x28, 0x01}},
        {"PulseSetup cut",
         [&] { return qbxOneWire_PulseSetup(handle_, 0x12345, 0, 0, 0x10001, 0); },
         Cmd_OneWire_PulseSetup,
         {0x23, 0x45, 0, 0, 0, 0, 0x00, 0x01, 0x00}},
        {"PulseWrite 300 cut to 44",
         [&] { return qbxOneWire_PulseWrite(handle_, 7, 300); },
         Cmd_OneWire_PulseWrite,
         {0x07, 0x00, 0x00, 0x2C}},
        {"PulseWriteEx 300",
         [&] { return qbxOneWire_PulseWriteEx(handle_, 0x107, 300); },
         Cmd_OneWire_PulseWrite,
         {0x07, 0x01, 0x01, 0x2C}},
        {"PulseWriteEx cut",
         [&] { return qbxOneWire_PulseWriteEx(handle_, 2, 0x12345); },
         Cmd_OneWire_PulseWrite,
         {0x02, 0x01, 0x23, 0x45}},
        {"SetOutput", [&] { return qbxOneWire_SetOutput(handle_, 0x101); }, Cmd_OneWire_SetState, {0x01}},
    };
    // PulseWrite and PulseWriteEx share one command. The second byte is 0 for the first, whose
    // count is cut to 8 bits (300 becomes 0x2C, or 44), and 1 for the second, which sends 16 bits
    // (300 is 0x012C).
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(Sent(c.command), c.payload) << c.name;
    }
    adapter_->FailCommand(Cmd_OneWire_SetState, ERR_TIMEOUT);
    EXPECT_EQ(qbxOneWire_SetOutput(handle_, 1), ERR_TIMEOUT);
    // The open handle is 0x3010, so 0x3016 belongs to no adapter opened here.
    EXPECT_EQ(qbxOneWire_SetOutput(0x3016, 1), ERR_INVALID_HANDLE);
}

TEST_F(SingleWireTest, TracesPrintCutValuesAndInvertAsText) {
    std::string text = test::TraceOf([&] {
        qbxOneWire_PulseSetup(handle_, 1000, 20, 30, 40, 1);
        qbxOneWire_PulseSetup(handle_, 1, 2, 3, 4, 0);
        qbxOneWire_PulseWrite(handle_, 7, 300);
    });
    EXPECT_NE(text.find("timeSetup=1000, timeLow=20, timeHigh=30, timeStore=40, invert=TRUE)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("invert=FALSE)"), std::string::npos);
    // The trace shows 44 and not the 300 passed in, so it tells what is sent, not what was asked
    // for.
    EXPECT_NE(text.find("qbxOneWire_PulseWrite(handle=0x00003010, address=7, pulses=44)"), std::string::npos);
}

}  // namespace
