// The bootstrap-loader engine: process-wide state and a table of operation
// slots. BSL_setFamily binds a family's builders to the slots, BSL_setCom a
// transport; every operation goes through its slot. An empty slot is an
// operation the family does not have.
#pragma once

#include <cstdint>
#include <memory>

#include "firmware/BslTransport.h"
#include "firmware/ImageSegment.h"
#include "platform/Mutex.h"
#include "quobrix/quobrix.h"

namespace qbx::firmware {

class BslEngine;

// Largest read-back of BSL_TX_TXT_File.
constexpr int kReadBackCapacity = 524288;
constexpr int kSerialBlockLimit = 240;
constexpr int kUsbBlockLimit = 48;
// One past the highest address a loader command can carry (24 bits).
constexpr int kMaxLoaderAddress = 0x1000000;

// One family's commands. Each returns a status.
struct BslOperations {
    int family = 0;
    // The most data bytes one write frame of the given capacity carries.
    int (*maxWriteData)(int frameCapacity) = nullptr;
    int (*password)(BslEngine &, const ImageBlock &) = nullptr;
    int (*writeBlock)(BslEngine &, int address, const uint8_t *data, int count) = nullptr;
    int (*fastWriteBlock)(BslEngine &, int address, const uint8_t *data, int count) = nullptr;
    int (*massErase)(BslEngine &) = nullptr;
    int (*eraseSegment)(BslEngine &, int address) = nullptr;
    int (*eraseMainOrInfo)(BslEngine &, int address) = nullptr;
    int (*eraseCheck)(BslEngine &, int address, int length) = nullptr;
    int (*toggleInfo)(BslEngine &) = nullptr;
    int (*crcCheck)(BslEngine &, int address, int length) = nullptr;
    int (*loadPc)(BslEngine &, int address) = nullptr;
    // Reads length bytes into destination (at most maxReadLength a call).
    int (*readBlock)(BslEngine &, int address, int length, uint8_t *destination) = nullptr;
    int maxReadLength = 0;
    int (*version)(BslEngine &) = nullptr;
    int (*bufferSize)(BslEngine &) = nullptr;
    int (*baudRate)(BslEngine &, int code) = nullptr;
    int (*memOffset)(BslEngine &, int offset) = nullptr;
};

const BslOperations &FramedFamilyOperations(int family);  // families 1 and 3
const BslOperations &SyncFamilyOperations();              // family 2

// Builds the command frame in place; refuses what does not fit the
// transport's frame.
class FrameBuilder {
public:
    FrameBuilder(BslFrame &frame, int capacity, uint8_t code);
    FrameBuilder &Byte(uint8_t value);
    FrameBuilder &Word(int value);     // 16 bits, low byte first
    FrameBuilder &Address(int value);  // 24 bits, low byte first
    FrameBuilder &Bytes(const uint8_t *data, int count);
    bool Fits() const { return fits_; }

private:
    BslFrame &frame_;
    int capacity_;
    bool fits_ = true;
};

int BaudRateCode(int rate);

class BslEngine {
public:
    static BslEngine &Instance();

    int SetFamily(int family);
    int SetCom(int kind);
    int Initialize(const char *parameters);
    int Close();
    int SetVerbose(int on);

    int Password(const ImageBlock &block);
    // 32 bytes of 0xFF at 0xFFE0: the erased vector area.
    static ImageBlock DefaultPassword();
    int MassErase();
    int EraseSegment(int address);
    int EraseMainOrInfo(int address);
    int EraseCheck(int address, int length);
    int ToggleInfo();
    int CrcCheck(int address, int length);
    int LoadPc(int address);
    int SetMemOffset(int offset);
    int ChangeBaudRate(int rate);
    const char *VersionString();
    int BufferSize();
    // Reads count bytes (in as many commands as the family needs).
    int Read(int address, int count, uint8_t *destination);
    // Writes one block, in several frames when it does not fit one.
    // The status of the first refused frame, whose address goes to failedAt.
    int WriteBlock(int address, const uint8_t *bytes, int count, bool fast, int &failedAt);
    // Writes an image in the blocks of the transport's limit: 0, or (not
    // fast) the address of the first refused frame.
    int WriteImage(const MemoryImage &image, bool fast);
    // A text read once by the memory reader, then written as WriteImage.
    int DownloadText(const char *text, int fast);
    int DownloadFile(const char *path, int fast);
    int ReadBackToFile(const char *path, int address, int length);

    int BlockLimit() const { return blockLimit_; }
    int Family() const { return ops_ ? ops_->family : 0; }
    BslFrame &CommandFrame() { return command_; }
    BslFrame &ReplyFrame() { return reply_; }
    BslTransport *Transport() { return transport_; }
    int FrameCapacity() const;

    // The shared steps of the commands.
    int SendCommand();
    int Receive();
    // Send, receive, then byte 1 of the reply (a failed receive prints FAIL).
    int StatusReply();
    // Send, receive, then 0 for a data reply, else byte 1.
    int DataReply();

    // For tests: a transport of their own.
    void UseTransportForTest(BslTransport *transport);

    // Held by every call of the engine's users: the exports and the
    // library's own update, which holds it for its whole run.
    platform::RecursiveMutex &Mutex() { return mutex_; }

private:
    BslEngine();
    ~BslEngine();
    // Whether the family has the operation (slot) and the transport can
    // carry the family's frames; else the operation sends nothing.
    bool Has(bool slot) const;

    platform::RecursiveMutex mutex_;
    const BslOperations *ops_ = nullptr;
    int kind_ = 0;
    int blockLimit_ = kSerialBlockLimit;
    BslTransport *transport_ = nullptr;
    std::unique_ptr<BslTransport> serial_;
    std::unique_ptr<BslTransport> usb_;
    BslFrame command_{};
    BslFrame reply_{};
    char version_[40] = "ERROR";
    bool verbose_ = false;
};

}  // namespace qbx::firmware
