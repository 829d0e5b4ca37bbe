// The virtual adapter's bootstrap loader: the microcontroller's memory
// (flash from 0x4400 to 0xFFFF in 512-byte segments, erased to 0xFF, writes
// only clear bits; RAM around 0x2500; info memory; the restart register at
// 0x0120) and the commands of the three loader families, one frame in, the
// replies out. The transports around it (USB reports, a serial line) live in
// their hosts.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Mutex.h"

namespace qbx::virt {

using BslBytes = std::vector<uint8_t>;

struct BslMemoryMap {
    static constexpr int kFlashStart = 0x4400;
    static constexpr int kFlashEnd = 0x10000;  // one past the last byte
    static constexpr int kSegment = 512;
    static constexpr int kInfoStart = 0x1800;
    static constexpr int kInfoEnd = 0x1A00;
    static constexpr int kRamStart = 0x1C00;
    static constexpr int kRamEnd = 0x4400;
    static constexpr int kRestartRegister = 0x0120;
    static constexpr int kPasswordAddress = 0xFFE0;
    static constexpr int kResetVector = 0xFFFE;
    static constexpr int kRamLoaderAddress = 0x2500;
    static constexpr int kRamLoaderStart = 0x2504;
    static constexpr int kVersionRecord = 0x4400;
};

// Message codes of the framed families' message replies.
enum BslMessage : uint8_t {
    kBslOk = 0x00,
    kBslWriteCheckFailed = 0x01,  // a written byte needed a bit set (no erase before)
    kBslLocked = 0x04,
    kBslPasswordError = 0x05,
    kBslForbidden = 0x06,  // outside the memory, or a locked info segment
    kBslUnknownCommand = 0x07,
    kBslTooLong = 0x08,
};

// What a restart or a jump does to the device around the loader.
struct BslLoaderEvents {
    // LoadPC at 0x2504 with the RAM loader in RAM: the device leaves the bus
    // and comes back as the RAM loader (same ids).
    std::function<void()> ramLoaderStarted;
    // 0xA5 0x02 written to 0x0120: with an erased reset vector the device
    // comes back in its loader (loader true), else it boots the flash image
    // and reports the version of its version record (0.0.0.0 without one).
    std::function<void(bool loader, std::array<uint8_t, 4> version)> restarted;
};

enum class BslReplyFault { None, Drop, Corrupt };

// How long flash work keeps the loader busy before it answers (all zero: at once).
struct BslFlashTiming {
    std::chrono::microseconds segmentErase{0};
    std::chrono::microseconds massErase{0};
    std::chrono::microseconds programWord{0};  // one 16-bit word programmed
};

class BslLoader {
public:
    explicit BslLoader(int family = 3);

    int Family() const;
    void SetFamily(int family);
    void SetEvents(BslLoaderEvents events);
    // Largest data bytes a read reply carries (USB: one report).
    void SetMaxReplyData(int bytes);
    void SetFlashTiming(BslFlashTiming timing);
    // The loader in ROM carries out only the password, the fast write and
    // load PC (enough to download and start the RAM loader); every other
    // command waits for the RAM loader. The serial loaders have it all in ROM.
    void SetRomOnlyLoads(bool romOnlyLoads);
    // The flash work the last command did (see BslFlashTiming).
    std::chrono::microseconds LastWork() const;

    // Families 1 and 3: one command frame (code and payload); the reply
    // frames (kind byte first), none for the commands without a reply.
    std::vector<BslBytes> Command(const BslBytes &frame);
    // Family 2: one frame (code, L, L, address, length, data); the bytes the
    // loader sends back (0x90 acknowledge, 0xA0 refusal, or a data frame).
    BslBytes Command2(const BslBytes &frame);

    // Memory, for tests and for booting.
    uint8_t Peek(int address) const;
    BslBytes Read(int address, int count) const;
    void Poke(int address, uint8_t value);
    bool Locked() const;
    bool RamLoaderRunning() const;
    std::array<uint8_t, 4> ImageVersion() const;
    bool ResetVectorErased() const;
    // After a restart into the loader, or the start of the RAM loader: locked
    // again, and the RAM loader (when started) running.
    void Reset(bool ramLoader);

    // Faults for tests: the next count replies dropped or corrupted; a
    // command answered with a message instead of being carried out; a flash
    // byte changed behind the loader's back (for verify tests).
    void InjectReplyFault(BslReplyFault fault, int count = 1);
    BslReplyFault TakeReplyFault();
    void RefuseCommand(uint8_t code, uint8_t message);
    void CorruptFlashByte(int address);
    // Every command code received, in order.
    std::vector<uint8_t> Received() const;
    size_t ReceivedCount(uint8_t code) const;

private:
    static BslBytes Message(uint8_t code);
    uint8_t WriteMemory(int address, const uint8_t *data, int count) REQUIRES(mutex_);  // a message code
    uint8_t EraseSegment(int address) REQUIRES(mutex_);
    void MassErase() REQUIRES(mutex_);
    bool PasswordMatches(const uint8_t *data, int count) const REQUIRES(mutex_);
    uint16_t Crc(int address, int count) const REQUIRES(mutex_);
    void AfterWrite(int address, int count) REQUIRES(mutex_);

    mutable platform::Mutex mutex_;
    int family_;
    std::array<uint8_t, 0x10000> memory_ GUARDED_BY(mutex_){};
    bool locked_ GUARDED_BY(mutex_) = true;
    bool infoLocked_ GUARDED_BY(mutex_) = true;
    bool ramLoader_ GUARDED_BY(mutex_) = false;
    int maxReplyData_ GUARDED_BY(mutex_) = 61;
    int memOffset_ GUARDED_BY(mutex_) = 0;
    bool romOnlyLoads_ GUARDED_BY(mutex_) = false;
    BslFlashTiming timing_ GUARDED_BY(mutex_);
    std::chrono::microseconds work_ GUARDED_BY(mutex_){0};
    BslLoaderEvents events_ GUARDED_BY(mutex_);
    std::vector<std::pair<BslReplyFault, int>> replyFaults_ GUARDED_BY(mutex_);
    std::array<int, 256> refused_ GUARDED_BY(mutex_){};
    std::vector<uint8_t> received_ GUARDED_BY(mutex_);
};

}  // namespace qbx::virt
