// The loader over a serial port: the entry sequence on DTR and RTS, the
// framing of families 1 and 3 (0x80, length, frame, CRC-16) and of family 2
// (synchronise, frame, XOR checksum), the one-second byte wait, the byte
// trace.
#pragma once

#include "firmware/BslTransport.h"
#include "platform/SerialPort.h"

namespace qbx::firmware {

constexpr int kSerialByteWaitMs = 1000;
// The status of a serial byte that did not come in time.
constexpr int kStatusNoByte = 0xEE;
constexpr int kStatusBadHeader = 0x51;
constexpr int kStatusBadCrc = 0x52;

class BslSerialTransport final : public BslTransport {
public:
    // The family selects the framing and the parity (none for family 1).
    void SetFamily(int family) { family_ = family; }
    int Open(const char *portName) override;
    int Close() override;
    int Send(const BslFrame &frame) override;
    int Receive(BslFrame &reply) override;
    void SetTrace(bool on) override { trace_ = on; }
    int FrameCapacity() const override { return static_cast<int>(sizeof(BslFrame::bytes)); }
    void SetBaudRate(int rate) override;

private:
    void WriteByte(uint8_t byte);
    int ReadByte(int waitMs = kSerialByteWaitMs);  // -1 when no byte came within the wait
    void Drain();
    void Rule();
    void EntrySequence();
    void Line(bool dtr, bool on);
    int SendFramed(const BslFrame &frame);
    int ReceiveFramed(BslFrame &reply);
    int SendSync(const BslFrame &frame);
    int ReceiveSync(BslFrame &reply);

    platform::SerialPort port_;
    int family_ = 3;
    bool trace_ = false;
};

}  // namespace qbx::firmware
