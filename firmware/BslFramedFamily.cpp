// Families 1 and 3: the framed loader protocol with CRC (the serial framing
// is the transport's). Addresses go as 24 bits, lengths as 16 bits, low byte
// first. Family 1 takes a 16-byte password, family 3 a 32-byte one.
#include <cstring>

#include "firmware/BslEngine.h"

namespace qbx::firmware {
namespace {

constexpr uint8_t kWrite = 0x10;
constexpr uint8_t kPassword = 0x11;
constexpr uint8_t kEraseSegment = 0x12;
constexpr uint8_t kToggleInfo = 0x13;
constexpr uint8_t kMassErase = 0x15;
constexpr uint8_t kCrc = 0x16;
constexpr uint8_t kLoadPc = 0x17;
constexpr uint8_t kRead = 0x18;
constexpr uint8_t kVersion = 0x19;
constexpr uint8_t kBufferSize = 0x1A;
constexpr uint8_t kFastWrite = 0x1B;
constexpr uint8_t kBaudRate = 0x52;
constexpr uint8_t kDataReply = 0x3A;

FrameBuilder Command(BslEngine &engine, uint8_t code) {
    return FrameBuilder(engine.CommandFrame(), engine.FrameCapacity(), code);
}

int MaxWriteData(int frameCapacity) { return frameCapacity - 4; }

int PasswordOf(BslEngine &engine, const ImageBlock &block, int length) {
    FrameBuilder frame = Command(engine, kPassword);
    frame.Bytes(block.bytes, length);
    return frame.Fits() ? engine.StatusReply() : BSL_STATUS_BAD_ARGUMENT;
}

int Password16(BslEngine &engine, const ImageBlock &block) { return PasswordOf(engine, block, 16); }
int Password32(BslEngine &engine, const ImageBlock &block) { return PasswordOf(engine, block, 32); }

int Write(BslEngine &engine, int address, const uint8_t *data, int count) {
    FrameBuilder frame = Command(engine, kWrite);
    frame.Address(address).Bytes(data, count);
    return frame.Fits() ? engine.StatusReply() : BSL_STATUS_BAD_ARGUMENT;
}

int FastWrite(BslEngine &engine, int address, const uint8_t *data, int count) {
    FrameBuilder frame = Command(engine, kFastWrite);
    frame.Address(address).Bytes(data, count);
    if (frame.Fits()) {
        engine.SendCommand();  // no reply comes
    }
    return 0;
}

int AddressOnly(BslEngine &engine, uint8_t code, int address) {
    Command(engine, code).Address(address);
    return engine.StatusReply();
}

int EraseSegment(BslEngine &engine, int address) { return AddressOnly(engine, kEraseSegment, address); }

int ToggleInfo(BslEngine &engine) {
    Command(engine, kToggleInfo);
    return engine.StatusReply();
}

int MassErase(BslEngine &engine) {
    Command(engine, kMassErase);
    return engine.StatusReply();
}

int CrcCheck(BslEngine &engine, int address, int length) {
    Command(engine, kCrc).Address(address).Word(length);
    return engine.DataReply();
}

int LoadPc(BslEngine &engine, int address) {
    Command(engine, kLoadPc).Address(address);
    return engine.SendCommand();
}

int Read(BslEngine &engine, int address, int length, uint8_t *destination) {
    Command(engine, kRead).Address(address).Word(length);
    int status = engine.SendCommand();
    if (status != 0) {
        return status;
    }
    const BslFrame &reply = engine.ReplyFrame();
    for (int collected = 0; collected < length;) {
        status = engine.Receive();
        if (status != 0) {
            return status;
        }
        if (reply.bytes[0] != kDataReply) {
            return 1;
        }
        int data = reply.size - 1;
        if (data > length - collected) {
            std::memcpy(destination + collected, reply.bytes + 1, static_cast<size_t>(length - collected));
            return BSL_STATUS_REPLY_OVERRUN;
        }
        if (data > 0) {
            std::memcpy(destination + collected, reply.bytes + 1, static_cast<size_t>(data));
            collected += data;
        }
    }
    return 0;
}

int Version(BslEngine &engine) {
    Command(engine, kVersion);
    return engine.DataReply();
}

int BufferSize(BslEngine &engine) {
    Command(engine, kBufferSize);
    return engine.DataReply();
}

int BaudRate(BslEngine &engine, int code) {
    Command(engine, kBaudRate).Byte(static_cast<uint8_t>(code));
    return engine.SendCommand();
}

BslOperations Table(int family) {
    BslOperations ops;
    ops.family = family;
    ops.maxWriteData = MaxWriteData;
    ops.password = family == 1 ? Password16 : Password32;
    ops.writeBlock = Write;
    ops.fastWriteBlock = FastWrite;
    ops.massErase = MassErase;
    ops.eraseSegment = EraseSegment;
    ops.toggleInfo = ToggleInfo;
    ops.crcCheck = CrcCheck;
    ops.loadPc = LoadPc;
    ops.readBlock = Read;
    ops.maxReadLength = 0xFFFF;
    ops.version = Version;
    ops.bufferSize = BufferSize;
    ops.baudRate = BaudRate;
    return ops;
}

}  // namespace

const BslOperations &FramedFamilyOperations(int family) {
    static const BslOperations one = Table(1);
    static const BslOperations three = Table(3);
    return family == 1 ? one : three;
}

}  // namespace qbx::firmware
