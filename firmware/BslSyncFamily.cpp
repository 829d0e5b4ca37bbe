// Family 2: the synchronise-and-acknowledge loader. Every frame carries the
// command code, its length byte twice, a 16-bit address and a 16-bit length
// field (low byte first); the loader acknowledges with 0x90.
#include <cstring>

#include "firmware/BslEngine.h"

namespace qbx::firmware {
namespace {

constexpr uint8_t kPassword = 0x10;
constexpr uint8_t kWrite = 0x12;
constexpr uint8_t kRead = 0x14;
constexpr uint8_t kErase = 0x16;
constexpr uint8_t kMassErase = 0x18;
constexpr uint8_t kEraseCheck = 0x1C;
constexpr uint8_t kMemOffset = 0x21;
constexpr uint8_t kAck = 0x90;
constexpr uint8_t kDataFrame = 0x80;
constexpr int kSegmentErase = 0xA502;
constexpr int kMainOrInfoErase = 0xA504;
constexpr int kMassEraseKey = 0xA506;
// Bytes of a frame besides its data; L (data + 4) is one byte.
constexpr int kHeader = 7;
constexpr int kMaxLength = 255 - 4;

int Acknowledged(int result) { return result == kAck ? 0 : result; }

// Builds the frame; false when it does not fit.
bool Build(BslEngine &engine, uint8_t code, int length, int address, int field, const uint8_t *data = nullptr,
           int count = 0) {
    FrameBuilder frame(engine.CommandFrame(), engine.FrameCapacity(), code);
    frame.Byte(static_cast<uint8_t>(length)).Byte(static_cast<uint8_t>(length)).Word(address).Word(field);
    if (count > 0) {
        frame.Bytes(data, count);
    }
    return frame.Fits();
}

int Send(BslEngine &engine, bool built) {
    return built ? Acknowledged(engine.SendCommand()) : BSL_STATUS_BAD_ARGUMENT;
}

int MaxWriteData(int frameCapacity) {
    int most = frameCapacity - kHeader;
    return most < kMaxLength ? most : kMaxLength;
}

int Password(BslEngine &engine, const ImageBlock &block) {
    return Send(engine, Build(engine, kPassword, 0x24, 0, 0, block.bytes, block.count));
}

int Write(BslEngine &engine, int address, const uint8_t *data, int count) {
    if (count > kMaxLength) {
        return BSL_STATUS_BAD_ARGUMENT;
    }
    return Send(engine, Build(engine, kWrite, count + 4, address, count & 0xFF, data, count));
}

int EraseSegment(BslEngine &engine, int address) {
    return Send(engine, Build(engine, kErase, 4, address, kSegmentErase));
}

int EraseMainOrInfo(BslEngine &engine, int address) {
    return Send(engine, Build(engine, kErase, 4, address, kMainOrInfoErase));
}

int MassErase(BslEngine &engine) { return Send(engine, Build(engine, kMassErase, 4, 0xFF00, kMassEraseKey)); }

int EraseCheck(BslEngine &engine, int address, int length) {
    return Send(engine, Build(engine, kEraseCheck, 4, address, length));
}

int MemOffset(BslEngine &engine, int offset) { return Send(engine, Build(engine, kMemOffset, 4, 0, offset)); }

// The bytes stay in the reply frame; destination (if any) gets a copy.
int Read(BslEngine &engine, int address, int length, uint8_t *destination) {
    Build(engine, kRead, 4, address, length & 0xFF);
    int result = engine.SendCommand();
    if (result != kDataFrame) {
        return result;
    }
    result = Acknowledged(engine.Receive());
    if (result != 0) {
        return result;
    }
    const BslFrame &reply = engine.ReplyFrame();
    if (destination) {
        std::memcpy(destination, reply.bytes, static_cast<size_t>(reply.size < length ? reply.size : length));
    }
    if (reply.size > length) {
        return BSL_STATUS_REPLY_OVERRUN;
    }
    return reply.size < length ? 1 : 0;
}

BslOperations Table() {
    BslOperations ops;
    ops.family = 2;
    ops.maxWriteData = MaxWriteData;
    ops.password = Password;
    ops.writeBlock = Write;
    ops.massErase = MassErase;
    ops.eraseSegment = EraseSegment;
    ops.eraseMainOrInfo = EraseMainOrInfo;
    ops.eraseCheck = EraseCheck;
    ops.readBlock = Read;
    ops.maxReadLength = 250;
    ops.memOffset = MemOffset;
    return ops;
}

}  // namespace

const BslOperations &SyncFamilyOperations() {
    static const BslOperations ops = Table();
    return ops;
}

}  // namespace qbx::firmware
