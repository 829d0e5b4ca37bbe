#include "firmware/BslSerialTransport.h"

#include <chrono>
#include <string>
#include <thread>

#include "diag/Trace.h"
#include "firmware/BslTrace.h"
#include "firmware/Crc16.h"

namespace qbx::firmware {
namespace {

constexpr uint8_t kSync = 0x80;
constexpr uint8_t kAck = 0x90;
constexpr uint8_t kNak = 0xA0;
// A drain ends after a second of silence, or after this long whatever the
// peer keeps sending (a wrong port, a streaming device).
constexpr int kMaxDrainMs = 2 * kSerialByteWaitMs;

// Family 2's answers: acknowledged, refused, or a data frame follows. Any
// other byte (a line held low reads as 0x00) is no answer at all.
int SyncAnswer(int byte) {
    if (byte < 0) {
        return kStatusNoByte;
    }
    return byte == kAck || byte == kNak || byte == kSync ? byte : kStatusBadHeader;
}

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int BslSerialTransport::Open(const char *portName) {
    std::string path = platform::SerialPort::DevicePath(portName ? portName : "");
    platform::Error error;
    auto parity = family_ == 1 ? platform::SerialPort::Parity::None : platform::SerialPort::Parity::Even;
    if (!port_.Open(path, 9600, parity, error)) {
        QBX_TRACE("BSL serial port %s: %s", path.c_str(), error.text.c_str());
        return 1;
    }
    EntrySequence();
    return 0;
}

int BslSerialTransport::Close() {
    if (!port_.IsOpen()) {
        return 2;
    }
    port_.Close();
    return 0;
}

void BslSerialTransport::SetBaudRate(int rate) {
    if (!port_.SetBaudRate(rate)) {
        QBX_TRACE("BSL serial port: baud rate %d not set", rate);
    }
}

void BslSerialTransport::Line(bool dtr, bool on) {
    platform::Error error;
    bool done = dtr ? port_.SetDtr(on, error) : port_.SetRts(on, error);
    if (!done) {
        // A pseudo-terminal has no modem lines; the loader may be entered
        // by other means.
        QBX_TRACE("BSL serial port: %s %s failed: %s", dtr ? "DTR" : "RTS", on ? "on" : "off", error.text.c_str());
    }
}

void BslSerialTransport::EntrySequence() {
    Line(true, false);
    Line(false, true);
    Wait(250);
    Line(true, false);
    Line(false, true);
    Wait(10);
    Line(false, false);
    Wait(10);
    Line(false, true);
    Wait(10);
    Line(false, false);
    Wait(10);
    Line(true, true);
    Wait(10);
    Line(false, true);
    Wait(20);
    Wait(250);
    port_.PurgeOutput();
    port_.PurgeInput();
}

void BslSerialTransport::WriteByte(uint8_t byte) {
    port_.PurgeInput();
    port_.WriteByte(byte);
    if (trace_) {
        BslPrint("[%2.2x] ", byte);
    }
}

int BslSerialTransport::ReadByte(int waitMs) {
    int byte = port_.ReadByte(waitMs);
    if (byte >= 0 && trace_) {
        BslPrint("{%2.2x} ", byte);
    }
    return byte;
}

void BslSerialTransport::Drain() {
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxDrainMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            QBX_TRACE("BSL serial port: the line did not fall silent within %d ms", kMaxDrainMs);
            port_.PurgeInput();
            return;
        }
        int wait = left.count() < kSerialByteWaitMs ? static_cast<int>(left.count()) : kSerialByteWaitMs;
        if (ReadByte(wait) < 0) {
            return;
        }
    }
}

void BslSerialTransport::Rule() {
    if (trace_) {
        BslPrint("\n-------------------------------------------------\n");
    }
}

int BslSerialTransport::Send(const BslFrame &frame) {
    if (!port_.IsOpen()) {
        return kStatusNoByte;
    }
    Rule();
    int result = family_ == 2 ? SendSync(frame) : SendFramed(frame);
    Rule();
    return result;
}

int BslSerialTransport::Receive(BslFrame &reply) {
    if (!port_.IsOpen()) {
        return kStatusNoByte;
    }
    Rule();
    int result = family_ == 2 ? ReceiveSync(reply) : ReceiveFramed(reply);
    Rule();
    return result;
}

int BslSerialTransport::SendFramed(const BslFrame &frame) {
    uint16_t crc = kCrc16Initial;
    WriteByte(kSync);
    WriteByte(static_cast<uint8_t>(frame.size & 0xFF));
    WriteByte(static_cast<uint8_t>(frame.size >> 8 & 0xFF));
    for (int i = 0; i < frame.size; ++i) {
        WriteByte(frame.bytes[i]);
        crc = Crc16Update(crc, frame.bytes[i]);
    }
    WriteByte(static_cast<uint8_t>(crc & 0xFF));
    WriteByte(static_cast<uint8_t>(crc >> 8));
    int ack = ReadByte();
    if (ack < 0) {
        return kStatusNoByte;
    }
    if (ack != 0) {
        port_.PurgeInput();
        port_.PurgeOutput();
    }
    return ack;
}

int BslSerialTransport::ReceiveFramed(BslFrame &reply) {
    int first = ReadByte();
    if (first < 0) {
        Drain();
        return kStatusNoByte;
    }
    if (first != kSync) {
        Drain();
        return kStatusBadHeader;
    }
    int low = ReadByte();
    int high = low < 0 ? -1 : ReadByte();
    if (high < 0) {
        Drain();
        return kStatusNoByte;
    }
    int size = low | high << 8;
    if (size > static_cast<int>(sizeof reply.bytes)) {
        // More than a frame holds: refuse it rather than overrun the frame.
        Drain();
        return kStatusBadHeader;
    }
    uint16_t crc = kCrc16Initial;
    BslFrame incoming = reply;
    incoming.size = size;
    for (int i = 0; i < size; ++i) {
        int byte = ReadByte();
        if (byte < 0) {
            Drain();
            return kStatusNoByte;
        }
        incoming.bytes[i] = static_cast<uint8_t>(byte);
        crc = Crc16Update(crc, incoming.bytes[i]);
    }
    reply = incoming;
    int crcLow = ReadByte();
    if (crcLow != (crc & 0xFF)) {
        BslPrint("\nFail on low byte Expected:\t%x Got:\t%2.2x\n", crc & 0xFF, crcLow & 0xFF);
        Drain();
        return crcLow < 0 ? kStatusNoByte : kStatusBadCrc;
    }
    int crcHigh = ReadByte();
    if (crcHigh != crc >> 8) {
        BslPrint("\nFail on high byte Expected:\t%x Got:\t%2.2x\n", crc >> 8, crcHigh & 0xFF);
        Drain();
        return crcHigh < 0 ? kStatusNoByte : kStatusBadCrc;
    }
    return 0;
}

int BslSerialTransport::SendSync(const BslFrame &frame) {
    uint8_t sums[2] = {0, 0};
    int toggle = 0;
    WriteByte(kSync);
    int ready = SyncAnswer(ReadByte());
    if (ready != kAck) {
        return ready;
    }
    auto put = [&](uint8_t byte) {
        WriteByte(byte);
        sums[toggle] ^= byte;
        toggle ^= 1;
    };
    put(kSync);
    for (int i = 0; i < frame.size; ++i) {
        put(frame.bytes[i]);
    }
    WriteByte(sums[0] ^ 0xFF);
    WriteByte(sums[1] ^ 0xFF);
    return SyncAnswer(ReadByte());
}

int BslSerialTransport::ReceiveSync(BslFrame &reply) {
    // The sync byte came as the send step's result; then the command byte
    // and the first length byte, the second length byte, data, checksum.
    for (int i = 0; i < 2; ++i) {
        if (ReadByte() < 0) {
            return kStatusNoByte;
        }
    }
    int size = ReadByte();
    if (size < 0) {
        return kStatusNoByte;
    }
    BslFrame incoming = reply;
    incoming.size = size;
    for (int i = 0; i < size; ++i) {
        int byte = ReadByte();
        if (byte < 0) {
            return kStatusNoByte;
        }
        incoming.bytes[i] = static_cast<uint8_t>(byte);
    }
    reply = incoming;
    ReadByte();
    ReadByte();
    return kAck;
}

}  // namespace qbx::firmware
