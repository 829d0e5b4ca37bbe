#include "firmware/BslEngine.h"

#include <cstring>
#include <vector>

#include "diag/Trace.h"
#include "firmware/BslSerialTransport.h"
#include "firmware/BslTrace.h"
#include "firmware/BslUsbTransport.h"
#include "firmware/TextImage.h"

namespace qbx::firmware {

// ---- Frames -------------------------------------------------------------------

FrameBuilder::FrameBuilder(BslFrame &frame, int capacity, uint8_t code) : frame_(frame), capacity_(capacity) {
    if (capacity_ > static_cast<int>(sizeof frame.bytes)) {
        capacity_ = static_cast<int>(sizeof frame.bytes);
    }
    frame_.size = 0;
    Byte(code);
}

FrameBuilder &FrameBuilder::Byte(uint8_t value) {
    if (frame_.size >= capacity_) {
        fits_ = false;
        return *this;
    }
    frame_.bytes[frame_.size++] = value;
    return *this;
}

FrameBuilder &FrameBuilder::Word(int value) {
    return Byte(static_cast<uint8_t>(value & 0xFF)).Byte(static_cast<uint8_t>(value >> 8 & 0xFF));
}

FrameBuilder &FrameBuilder::Address(int value) { return Word(value).Byte(static_cast<uint8_t>(value >> 16 & 0xFF)); }

FrameBuilder &FrameBuilder::Bytes(const uint8_t *data, int count) {
    if (count < 0 || frame_.size + count > capacity_) {
        fits_ = false;
        return *this;
    }
    std::memcpy(frame_.bytes + frame_.size, data, static_cast<size_t>(count));
    frame_.size += count;
    return *this;
}

int BaudRateCode(int rate) {
    switch (rate) {
    case 4800:
        return 1;
    case 9600:
        return 2;
    case 19200:
        return 3;
    case 38400:
        return 4;
    case 57600:
        return 5;
    case 115200:
        return 6;
    default:
        return 0xFF;
    }
}

// ---- State --------------------------------------------------------------------

BslEngine &BslEngine::Instance() {
    static BslEngine engine;
    return engine;
}

BslEngine::BslEngine() : serial_(std::make_unique<BslSerialTransport>()), usb_(std::make_unique<BslUsbTransport>()) {}

BslEngine::~BslEngine() = default;

int BslEngine::SetFamily(int family) {
    if (family == 1 || family == 3) {
        ops_ = &FramedFamilyOperations(family);
    } else if (family == 2) {
        ops_ = &SyncFamilyOperations();
    } else {
        return BSL_STATUS_UNSUPPORTED;
    }
    blockLimit_ = kSerialBlockLimit;
    return 0;
}

int BslEngine::SetCom(int kind) {
    if (!ops_ || (kind != 1 && kind != 2)) {
        return BSL_STATUS_UNSUPPORTED;
    }
    kind_ = kind;
    if (kind == 1) {
        static_cast<BslSerialTransport &>(*serial_).SetFamily(ops_->family);
        transport_ = serial_.get();
    } else {
        transport_ = usb_.get();
        blockLimit_ = kUsbBlockLimit;
    }
    transport_->SetTrace(verbose_ && BslTraceIsOpen());
    return 0;
}

void BslEngine::UseTransportForTest(BslTransport *transport) {
    transport_ = transport;
    if (transport_ == usb_.get()) {
        blockLimit_ = kUsbBlockLimit;
    }
}

int BslEngine::FrameCapacity() const {
    return transport_ ? transport_->FrameCapacity() : static_cast<int>(sizeof(BslFrame::bytes));
}

int BslEngine::Initialize(const char *parameters) {
    if (!transport_) {
        return BSL_STATUS_UNSUPPORTED;
    }
    return transport_->Open(parameters);
}

int BslEngine::Close() {
    if (!transport_) {
        return BSL_STATUS_UNSUPPORTED;
    }
    return transport_->Close();
}

int BslEngine::SetVerbose(int on) {
    if (on) {
        if (!BslTraceOpen()) {
            BslPrint("Error creating log file.\n");
        }
        verbose_ = true;
        BslPrint("Verbose mode on.\n");
    } else {
        verbose_ = false;
        BslTraceClose();
    }
    if (transport_) {
        transport_->SetTrace(verbose_ && BslTraceIsOpen());
    }
    return 0;
}

// ---- Shared steps -------------------------------------------------------------

int BslEngine::SendCommand() {
    if (!transport_) {
        return BSL_STATUS_UNSUPPORTED;
    }
    return transport_->Send(command_);
}

int BslEngine::Receive() {
    if (!transport_) {
        return BSL_STATUS_UNSUPPORTED;
    }
    int status = transport_->Receive(reply_);
    if (status == 0 && transport_->LastReceiveFailed()) {
        // No reply came (over USB only its code in the size): the command
        // fails with that code rather than read the previous reply's bytes.
        return reply_.size;
    }
    return status;
}

int BslEngine::StatusReply() {
    int status = SendCommand();
    if (status != 0) {
        return status;
    }
    status = Receive();
    if (status != 0) {
        BslPrint("FAIL(%2.2x)\n", status);
        return status;
    }
    return reply_.bytes[1];
}

int BslEngine::DataReply() {
    int status = SendCommand();
    if (status != 0) {
        return status;
    }
    status = Receive();
    if (status != 0) {
        return status;
    }
    return reply_.bytes[0] == 0x3A ? 0 : reply_.bytes[1];
}

// ---- Operations ---------------------------------------------------------------

bool BslEngine::Has(bool slot) const { return ops_ && slot && (!transport_ || transport_->Carries(ops_->family)); }

#define QBX_BSL_SLOT(slot, ...)                          \
  do {                                                   \
    if (!Has(ops_ && ops_->slot)) {                      \
      return BSL_STATUS_UNSUPPORTED;                     \
    }                                                    \
    return ops_->slot(*this __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

ImageBlock BslEngine::DefaultPassword() {
    ImageBlock block{};
    std::memset(block.bytes, 0xFF, 32);
    block.count = 32;
    block.address = 0xFFE0;
    return block;
}

int BslEngine::Password(const ImageBlock &block) {
    if (block.count < 0 || block.count > kImageCapacity) {
        return BSL_STATUS_BAD_ARGUMENT;
    }
    QBX_BSL_SLOT(password, block);
}

int BslEngine::MassErase() { QBX_BSL_SLOT(massErase); }
int BslEngine::EraseSegment(int address) { QBX_BSL_SLOT(eraseSegment, address); }
int BslEngine::EraseMainOrInfo(int address) { QBX_BSL_SLOT(eraseMainOrInfo, address); }
int BslEngine::EraseCheck(int address, int length) { QBX_BSL_SLOT(eraseCheck, address, length); }
int BslEngine::ToggleInfo() { QBX_BSL_SLOT(toggleInfo); }
int BslEngine::CrcCheck(int address, int length) {
    // The command carries a 16-bit length.
    if (length < 0 || length > 0xFFFF) {
        return BSL_STATUS_BAD_ARGUMENT;
    }
    QBX_BSL_SLOT(crcCheck, address, length);
}
int BslEngine::LoadPc(int address) { QBX_BSL_SLOT(loadPc, address); }
int BslEngine::SetMemOffset(int offset) { QBX_BSL_SLOT(memOffset, offset); }

#undef QBX_BSL_SLOT

int BslEngine::ChangeBaudRate(int rate) {
    if (!Has(ops_ && ops_->baudRate)) {
        return BSL_STATUS_UNSUPPORTED;
    }
    int status = ops_->baudRate(*this, BaudRateCode(rate));
    if (status == 0 && BaudRateCode(rate) != 0xFF && transport_) {
        transport_->SetBaudRate(rate);
    }
    return status;
}

const char *BslEngine::VersionString() {
    int status = Has(ops_ && ops_->version) ? ops_->version(*this) : BSL_STATUS_UNSUPPORTED;
    if (status != 0) {
        std::snprintf(version_, sizeof version_, "ERROR");
        return version_;
    }
    std::snprintf(version_, sizeof version_, "Vendor:[xx],CI:[xx],API:[xx],PI:[xx]");
    if (reply_.bytes[1] == 0) {
        std::memcpy(version_ + 8, "ZQ", 2);
    }
    // Each slot: the byte's nibbles as 0x30 + nibble, high nibble first.
    const int slots[3] = {16, 25, 33};
    for (int i = 0; i < 3; ++i) {
        uint8_t value = reply_.bytes[2 + i];
        version_[slots[i]] = static_cast<char>(0x30 + (value >> 4));
        version_[slots[i] + 1] = static_cast<char>(0x30 + (value & 0x0F));
    }
    return version_;
}

int BslEngine::BufferSize() {
    if (!Has(ops_ && ops_->bufferSize)) {
        return -1;
    }
    if (ops_->bufferSize(*this) != 0) {
        return -2;
    }
    return reply_.bytes[1] + 256 * reply_.bytes[2];
}

int BslEngine::Read(int address, int count, uint8_t *destination) {
    if (!Has(ops_ && ops_->readBlock)) {
        return BSL_STATUS_UNSUPPORTED;
    }
    for (int done = 0; done < count;) {
        int piece = count - done < ops_->maxReadLength ? count - done : ops_->maxReadLength;
        int status = ops_->readBlock(*this, address + done, piece, destination + done);
        if (status != 0) {
            return status;
        }
        done += piece;
    }
    return 0;
}

int BslEngine::WriteBlock(int address, const uint8_t *bytes, int count, bool fast, int &failedAt) {
    if (!Has(ops_ && ops_->writeBlock)) {
        failedAt = address;
        return BSL_STATUS_UNSUPPORTED;
    }
    if (count < 0 || count > kImageCapacity) {
        failedAt = address;
        return BSL_STATUS_BAD_ARGUMENT;
    }
    auto write = fast && ops_->fastWriteBlock ? ops_->fastWriteBlock : ops_->writeBlock;
    // A block longer than a frame carries goes in several frames.
    int most = ops_->maxWriteData(FrameCapacity());
    for (int done = 0; done < count;) {
        int piece = count - done < most ? count - done : most;
        int status = write(*this, address + done, bytes + done, piece);
        if (status != 0 && !fast) {
            failedAt = address + done;
            return status;
        }
        done += piece;
    }
    return 0;
}

int BslEngine::WriteImage(const MemoryImage &image, bool fast) {
    for (const ImageSpan &block : image.Blocks(blockLimit_, kImageCapacity)) {
        int failedAt = 0;
        if (WriteBlock(static_cast<int>(block.address), block.bytes.data(), static_cast<int>(block.bytes.size()),
                       fast, failedAt) != 0 &&
            !fast) {
            return failedAt;
        }
    }
    return 0;
}

int BslEngine::DownloadText(const char *text, int fast) {
    if (!text) {
        return 0;
    }
    return WriteImage(ReadImageText(text).image, fast != 0);
}

int BslEngine::DownloadFile(const char *path, int fast) {
    TextFile &file = TextFile::Instance();
    if (!path || file.OpenForRead(path) != 0) {
        return -2;
    }
    while (file.MoreData()) {
        ImageBlock block = file.Read(blockLimit_);
        if (block.count == 0) {
            continue;
        }
        int failedAt = 0;
        if (WriteBlock(block.address, block.bytes, block.count, fast != 0, failedAt) != 0 && !fast) {
            return failedAt;
        }
    }
    return 0;
}

int BslEngine::ReadBackToFile(const char *path, int address, int length) {
    // The read commands carry at most 24 address bits.
    if (length < 0 || length > kReadBackCapacity || address < 0 || address > kMaxLoaderAddress - length) {
        return BSL_STATUS_BAD_ARGUMENT;
    }
    TextFile &file = TextFile::Instance();
    if (!path || !file.OpenForAppend(path)) {
        return -2;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(kReadBackCapacity));
    if (Read(address, length, buffer.data()) != 0) {
        return BSL_STATUS_READBACK_FAILED;  // the file stays open until BSL_closeZQ_Text
    }
    return file.WriteImage(address, buffer.data(), length) == 0 ? 0 : BSL_STATUS_READBACK_FAILED;
}

}  // namespace qbx::firmware
