/*
 * Keeps a 64 KB image of the device's memory and carries out loader commands on it, one frame per
 * call. Command serves families 1 and 3 and returns a list of replies, while Command2 serves
 * family 2 and returns raw answer bytes. Both log the command code, zero the work time and apply
 * injected refusals and the password lock before they reach the shared write, erase and password
 * helpers. One mutex guards the state, and the helpers that touch memory expect it to be held.
 * Flash time and reply faults are only recorded here, so the caller fetches them with LastWork and
 * TakeReplyFault after a command.
 */
#include "virtual/BslLoader.h"

#include <algorithm>

#include "platform/Mutex.h"

namespace qbx::virt {
namespace {

using Map = BslMemoryMap;

// The first byte of a reply in families 1 and 3 tells its kind: data bytes follow 0x3A, a single
// message code follows 0x3B.
constexpr uint8_t kDataReply = 0x3A;
constexpr uint8_t kMessageReply = 0x3B;
// Family 2 answers with one of these bare bytes, except for a read that succeeds or a refusal set
// through RefuseCommand.
constexpr uint8_t kAck = 0x90;
constexpr uint8_t kNak = 0xA0;
// The loader's own version bytes (vendor, CI, API, PI) and buffer size.
constexpr uint8_t kVersion[4] = {0x00, 0x01, 0x0A, 0x23};
constexpr int kBufferSize = 260;

// Low byte first: 00 44 00 gives 0x4400. There is no bounds check, so callers test the frame size
// before they call.
int Address24(const BslBytes &frame, size_t at) { return frame[at] | frame[at + 1] << 8 | frame[at + 2] << 16; }

int Word(const BslBytes &frame, size_t at) { return frame[at] | frame[at + 1] << 8; }

// One step of the CRC-16 with polynomial 0x1021, done without a table. From 0xFFFF, a zero byte
// makes x 0xFF, then 0xF0, and the result is 0xE1F0. The cast drops the bits shifted above 16.
uint16_t CrcUpdate(uint16_t crc, uint8_t byte) {
    unsigned x = ((crc >> 8) ^ byte) & 0xFF;
    x ^= x >> 4;
    return static_cast<uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
}

bool InFlash(int address) { return address >= Map::kFlashStart && address < Map::kFlashEnd; }
bool InInfo(int address) { return address >= Map::kInfoStart && address < Map::kInfoEnd; }
bool InRam(int address) { return address >= Map::kRamStart && address < Map::kRamEnd; }
// The restart register is two bytes wide, and both can be written singly or together.
bool InRegister(int address) { return address == Map::kRestartRegister || address == Map::kRestartRegister + 1; }

}  // namespace

// The array starts zeroed, so RAM and the registers read 0, while flash and info memory get the
// erased value 0xFF. Flash runs to the end of the array, which is why the first fill can stop at
// end().
BslLoader::BslLoader(int family) : family_(family) {
    std::fill(memory_.begin() + Map::kFlashStart, memory_.end(), 0xFF);
    std::fill(memory_.begin() + Map::kInfoStart, memory_.begin() + Map::kInfoEnd, 0xFF);
}

int BslLoader::Family() const {
    platform::MutexLock lock(mutex_);
    return family_;
}

void BslLoader::SetFamily(int family) {
    platform::MutexLock lock(mutex_);
    family_ = family;
}

void BslLoader::SetEvents(BslLoaderEvents events) {
    platform::MutexLock lock(mutex_);
    events_ = std::move(events);
}

// Must be positive, because the read loop in Command advances by at most this many bytes per
// reply.
void BslLoader::SetMaxReplyData(int bytes) {
    platform::MutexLock lock(mutex_);
    maxReplyData_ = bytes;
}

void BslLoader::SetFlashTiming(BslFlashTiming timing) {
    platform::MutexLock lock(mutex_);
    timing_ = timing;
}

void BslLoader::SetRomOnlyLoads(bool romOnlyLoads) {
    platform::MutexLock lock(mutex_);
    romOnlyLoads_ = romOnlyLoads;
}

// Holds the time of the latest command only, since the next Command or Command2 starts it from
// zero. Read it before passing in another frame.
std::chrono::microseconds BslLoader::LastWork() const {
    platform::MutexLock lock(mutex_);
    return work_;
}

BslBytes BslLoader::Message(uint8_t code) { return {kMessageReply, code}; }

// Addresses wrap at 16 bits here and in Read and Poke, so 0x10010 means 0x0010. The loader
// commands refuse such ranges instead.
uint8_t BslLoader::Peek(int address) const {
    platform::MutexLock lock(mutex_);
    return memory_[static_cast<size_t>(address & 0xFFFF)];
}

BslBytes BslLoader::Read(int address, int count) const {
    platform::MutexLock lock(mutex_);
    BslBytes bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(memory_[static_cast<size_t>((address + i) & 0xFFFF)]);
    }
    return bytes;
}

// Stores the value as it is, without the flash rule that bits can only be cleared and without the
// info lock. That lets a caller set up an image without erasing first.
void BslLoader::Poke(int address, uint8_t value) {
    platform::MutexLock lock(mutex_);
    memory_[static_cast<size_t>(address & 0xFFFF)] = value;
}

bool BslLoader::Locked() const {
    platform::MutexLock lock(mutex_);
    return locked_;
}

bool BslLoader::RamLoaderRunning() const {
    platform::MutexLock lock(mutex_);
    return ramLoader_;
}

std::array<uint8_t, 4> BslLoader::ImageVersion() const {
    platform::MutexLock lock(mutex_);
    const uint8_t *record = memory_.data() + Map::kVersionRecord;
    if (record[0] != 'Q' || record[1] != 'B' || record[2] != 'X' || record[3] != 'V') {
        return {0, 0, 0, 0};
    }
    return {record[4], record[5], record[6], record[7]};
}

bool BslLoader::ResetVectorErased() const {
    platform::MutexLock lock(mutex_);
    return memory_[Map::kResetVector] == 0xFF && memory_[Map::kResetVector + 1] == 0xFF;
}

// RAM survives when the RAM loader starts, because its image was just downloaded there; any other
// restart clears it. Flash is kept in both cases, so the password stays the one in the image.
void BslLoader::Reset(bool ramLoader) {
    platform::MutexLock lock(mutex_);
    locked_ = true;
    ramLoader_ = ramLoader;
    if (!ramLoader) {
        std::fill(memory_.begin() + Map::kRamStart, memory_.begin() + Map::kRamEnd, 0);
    }
}

// Entries are used in the order they were added. Adding None with count 2 and then Drop with count
// 1 lets two replies through and drops the third.
void BslLoader::InjectReplyFault(BslReplyFault fault, int count) {
    platform::MutexLock lock(mutex_);
    replyFaults_.emplace_back(fault, count);
}

// Uses up one fault per call, so a host calls it once for each reply it is about to send. An entry
// leaves the list when its count runs out.
BslReplyFault BslLoader::TakeReplyFault() {
    platform::MutexLock lock(mutex_);
    if (replyFaults_.empty()) {
        return BslReplyFault::None;
    }
    BslReplyFault fault = replyFaults_.front().first;
    if (--replyFaults_.front().second <= 0) {
        replyFaults_.erase(replyFaults_.begin());
    }
    return fault;
}

// Zero is the table's mark for no refusal, so passing message 0 lifts an earlier one.
void BslLoader::RefuseCommand(uint8_t code, uint8_t message) {
    platform::MutexLock lock(mutex_);
    refused_[code] = message;
}

// The XOR flips four bits, so the byte differs from its old value whatever that was. A second call
// on the same address restores it.
void BslLoader::CorruptFlashByte(int address) {
    platform::MutexLock lock(mutex_);
    memory_[static_cast<size_t>(address & 0xFFFF)] ^= 0x5A;
}

std::vector<uint8_t> BslLoader::Received() const {
    platform::MutexLock lock(mutex_);
    return received_;
}

size_t BslLoader::ReceivedCount(uint8_t code) const {
    platform::MutexLock lock(mutex_);
    return static_cast<size_t>(std::count(received_.begin(), received_.end(), code));
}

// ---- Memory -------------------------------------------------------------------

uint8_t BslLoader::WriteMemory(int address, const uint8_t *data, int count) {
    // The whole range is checked before any byte is stored, so a forbidden address at its end
    // leaves memory untouched.
    for (int i = 0; i < count; ++i) {
        int at = address + i;
        bool writable = InFlash(at) || InRam(at) || InRegister(at) || (InInfo(at) && !infoLocked_);
        if (!writable) {
            return kBslForbidden;
        }
    }
    uint8_t result = kBslOk;
    int flashBytes = 0;
    for (int i = 0; i < count; ++i) {
        auto at = static_cast<size_t>(address + i);
        if (InFlash(address + i) || InInfo(address + i)) {
            ++flashBytes;
            // Programming only clears bits.
            memory_[at] &= data[i];
            // A failed check does not stop the loop: the remaining bytes are still programmed.
            // Writing 0x0F over 0xF0 leaves 0x00 and reports the failure, while writing 0x30 over
            // 0xF0 succeeds.
            if (memory_[at] != data[i]) {
                result = kBslWriteCheckFailed;
            }
        } else {
            memory_[at] = data[i];
        }
    }
    // Bytes are rounded up to whole words, so 3 flash bytes cost 2 word times. RAM and register
    // bytes cost nothing.
    work_ += timing_.programWord * ((flashBytes + 1) / 2);
    return result;
}

uint8_t BslLoader::EraseSegment(int address) {
    if (InFlash(address) || (InInfo(address) && !infoLocked_)) {
        // Rounds down to the segment start, which works because the segment size is a power of
        // two: 0x4567 erases 0x4400 to 0x45FF.
        int start = address & ~(Map::kSegment - 1);
        int end = std::min(start + Map::kSegment, InFlash(address) ? Map::kFlashEnd : Map::kInfoEnd);
        std::fill(memory_.begin() + start, memory_.begin() + end, 0xFF);
        work_ += timing_.segmentErase;
        return kBslOk;
    }
    return kBslForbidden;
}

// Clears all of main flash but not info memory. The password area goes with it, so the password is
// all 0xFF bytes afterwards and the reset vector counts as erased.
void BslLoader::MassErase() {
    std::fill(memory_.begin() + Map::kFlashStart, memory_.end(), 0xFF);
    work_ += timing_.massErase;
}

// The password is the image's own top 32 bytes, from 0xFFE0 to 0xFFFF. A longer count would
// compare past the end of the array, hence the limit.
bool BslLoader::PasswordMatches(const uint8_t *data, int count) const {
    if (count <= 0 || count > 32) {
        return false;
    }
    return std::equal(data, data + count, memory_.begin() + Map::kPasswordAddress);
}

uint16_t BslLoader::Crc(int address, int count) const {
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < count; ++i) {
        crc = CrcUpdate(crc, memory_[static_cast<size_t>((address + i) & 0xFFFF)]);
    }
    return crc;
}

// ---- Families 1 and 3 -----------------------------------------------------------

std::vector<BslBytes> BslLoader::Command(const BslBytes &frame) {
    std::vector<BslBytes> replies;
    // Holds the event handler to run once the lock is released. A handler may call Reset, which
    // takes the same mutex.
    std::function<void()> after;
    {
        platform::MutexLock lock(mutex_);
        if (frame.empty()) {
            return replies;
        }
        uint8_t code = frame[0];
        // Logged before any check, so refused and locked commands show up in Received too.
        received_.push_back(code);
        work_ = std::chrono::microseconds(0);
        auto needs = [&](size_t n) { return frame.size() >= n; };
        // Runs after each write and looks at memory, not at the frame, so the two register bytes
        // may arrive in separate writes. Clearing them keeps the next write from restarting the
        // device again.
        auto restartCheck = [&]() REQUIRES(mutex_) {
            if (memory_[Map::kRestartRegister] == 0xA5 && memory_[Map::kRestartRegister + 1] == 0x02) {
                memory_[Map::kRestartRegister] = 0;
                memory_[Map::kRestartRegister + 1] = 0;
                bool erased = memory_[Map::kResetVector] == 0xFF && memory_[Map::kResetVector + 1] == 0xFF;
                // The handler, vector state and version are copied under the lock, because the
                // lambda runs without it.
                auto restarted = events_.restarted;
                std::array<uint8_t, 4> version{0, 0, 0, 0};
                const uint8_t *record = memory_.data() + Map::kVersionRecord;
                if (record[0] == 'Q' && record[1] == 'B' && record[2] == 'X' && record[3] == 'V') {
                    version = {record[4], record[5], record[6], record[7]};
                }
                after = [restarted, erased, version] {
                    if (restarted) {
                        restarted(erased, version);
                    }
                };
            }
        };
        // These commands have no reply in the protocol, so a refusal of one of them is silent as
        // well.
        bool silent = code == 0x1B || code == 0x17 || code == 0x52;
        if (refused_[code]) {
            if (!silent) {
                replies.push_back(Message(static_cast<uint8_t>(refused_[code])));
            }
            return replies;
        }
        // Only the password, version and buffer size commands work before the password has been
        // accepted.
        bool open = code == 0x11 || code == 0x19 || code == 0x1A;
        if (locked_ && !open) {
            if (!silent) {
                replies.push_back(Message(kBslLocked));
            }
            return replies;
        }
        bool inRom = code == 0x11 || code == 0x1B || code == 0x17;
        // Comes after the lock check, so a locked device answers with the locked message even for
        // commands its ROM does not carry out.
        if (romOnlyLoads_ && !ramLoader_ && !inRom) {
            if (!silent) {
                replies.push_back(Message(kBslUnknownCommand));
            }
            return replies;
        }
        // The memory ends at 0xFFFF: a range past it is refused, not wrapped.
        auto beyond = [&](size_t lengthAt) {
            return needs(lengthAt + 2) && Address24(frame, 1) + Word(frame, lengthAt) > Map::kFlashEnd;
        };
        switch (code) {
        case 0x10:  // write
        case 0x1B:  // fast write
            if (!needs(4)) {
                replies.push_back(Message(kBslTooLong));
                break;
            }
            {
                uint8_t result =
                    WriteMemory(Address24(frame, 1), frame.data() + 4, static_cast<int>(frame.size() - 4));
                if (code == 0x10) {
                    replies.push_back(Message(result));
                }
                restartCheck();
            }
            break;
        case 0x11: {  // password
            // Family 1 compares only the first half of the password area, 0xFFE0 to 0xFFEF.
            int length = family_ == 1 ? 16 : 32;
            if (needs(1 + static_cast<size_t>(length)) && PasswordMatches(frame.data() + 1, length)) {
                locked_ = false;
                replies.push_back(Message(kBslOk));
            } else {
                MassErase();  // as the loader protects its image
                replies.push_back(Message(kBslPasswordError));
            }
            break;
        }
        case 0x12:  // segment erase
            replies.push_back(
                Message(needs(4) ? EraseSegment(Address24(frame, 1)) : static_cast<uint8_t>(kBslTooLong)));
            break;
        case 0x13:  // toggle info lock
            infoLocked_ = !infoLocked_;
            replies.push_back(Message(kBslOk));
            break;
        case 0x15:  // mass erase
            MassErase();
            replies.push_back(Message(kBslOk));
            break;
        case 0x16: {  // CRC
            if (!needs(6)) {
                replies.push_back(Message(kBslTooLong));
                break;
            }
            if (beyond(4)) {
                replies.push_back(Message(kBslForbidden));
                break;
            }
            uint16_t crc = Crc(Address24(frame, 1), Word(frame, 4));
            replies.push_back({kDataReply, static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)});
            break;
        }
        case 0x17: {  // load PC: no reply
            if (!needs(4)) {
                break;
            }
            int address = Address24(frame, 1);
            const uint8_t *ram = memory_.data() + Map::kRamLoaderAddress;
            bool ramLoader = ram[0] == 'Q' && ram[1] == 'B' && ram[2] == 'X' && ram[3] == 'L';
            // The entry point lies just behind the four signature bytes, so the jump counts only
            // with that address and the signature in RAM. Other jumps change nothing.
            if (address == Map::kRamLoaderStart && ramLoader) {
                auto started = events_.ramLoaderStarted;
                after = [started] {
                    if (started) {
                        started();
                    }
                };
            }
            break;
        }
        case 0x18: {  // read
            if (!needs(6)) {
                replies.push_back(Message(kBslTooLong));
                break;
            }
            if (beyond(4)) {
                replies.push_back(Message(kBslForbidden));
                break;
            }
            int address = Address24(frame, 1);
            int length = Word(frame, 4);
            // Splits a long read into several replies: 100 bytes with a limit of 61 become 61 and
            // 39. A length of zero gives no reply at all.
            for (int done = 0; done < length;) {
                int piece = std::min(length - done, maxReplyData_);
                BslBytes reply{kDataReply};
                for (int i = 0; i < piece; ++i) {
                    reply.push_back(memory_[static_cast<size_t>((address + done + i) & 0xFFFF)]);
                }
                replies.push_back(std::move(reply));
                done += piece;
            }
            break;
        }
        case 0x19:  // version
            replies.push_back({kDataReply, kVersion[0], kVersion[1], kVersion[2], kVersion[3]});
            break;
        case 0x1A:  // buffer size
            replies.push_back({kDataReply, kBufferSize & 0xFF, kBufferSize >> 8});
            break;
        case 0x52:  // baud rate: the transport acknowledges and follows
            break;
        default:
            replies.push_back(Message(kBslUnknownCommand));
            break;
        }
    }
    // Runs outside the locked block but before the replies go back, so the handler's effects are
    // in place when the caller sees them.
    if (after) {
        after();
    }
    return replies;
}

// ---- Family 2 -------------------------------------------------------------------

BslBytes BslLoader::Command2(const BslBytes &frame) {
    platform::MutexLock lock(mutex_);
    if (frame.size() < 7) {
        return {kNak};
    }
    uint8_t code = frame[0];
    received_.push_back(code);
    work_ = std::chrono::microseconds(0);
    int address = Word(frame, 3) + memOffset_;
    int field = Word(frame, 5);
    const uint8_t *data = frame.data() + 7;
    int count = static_cast<int>(frame.size() - 7);
    // The injected byte goes out bare, without the message kind byte that Command puts before it.
    if (refused_[code]) {
        return {static_cast<uint8_t>(refused_[code])};
    }
    if (locked_ && code != 0x10) {
        return {kNak};
    }
    // The memory ends at 0xFFFF: a range past it is refused, not wrapped.
    int span = code == 0x14 ? (field & 0xFF) : code == 0x1C ? field : code == 0x12 ? count : 1;
    // The password, mass erase and offset commands do not use the address, so it is not checked
    // for them.
    if (code != 0x10 && code != 0x18 && code != 0x21 && address + std::max(span, 1) > Map::kFlashEnd) {
        return {kNak};
    }
    switch (code) {
    case 0x10:  // password
        if (PasswordMatches(data, count)) {
            locked_ = false;
            return {kAck};
        }
        MassErase();
        return {kNak};
    case 0x12:  // write
        return {WriteMemory(address, data, count) == kBslOk ? kAck : kNak};
    case 0x14: {  // read: a data frame
        int length = field & 0xFF;
        BslBytes reply{0x80, 0x00, static_cast<uint8_t>(length), static_cast<uint8_t>(length)};
        for (int i = 0; i < length; ++i) {
            reply.push_back(memory_[static_cast<size_t>((address + i) & 0xFFFF)]);
        }
        // Even and odd positions, header included, are XORed separately and then inverted. For
        // data 12 34 the reply 80 00 02 02 12 34 gives sums 0x90 and 0x36, sent as 6F C9.
        uint8_t sums[2] = {0, 0};
        for (size_t i = 0; i < reply.size(); ++i) {
            sums[i & 1] ^= reply[i];
        }
        reply.push_back(sums[0] ^ 0xFF);
        reply.push_back(sums[1] ^ 0xFF);
        return reply;
    }
    case 0x16:  // segment, or main or info erase
        if (field == 0xA502) {
            return {EraseSegment(address) == kBslOk ? kAck : kNak};
        }
        // The address picks the area: one inside info memory clears that area and leaves main
        // flash alone, any other clears main flash.
        if (field == 0xA504) {
            if (InInfo(address)) {
                std::fill(memory_.begin() + Map::kInfoStart, memory_.begin() + Map::kInfoEnd, 0xFF);
            } else {
                MassErase();
            }
            return {kAck};
        }
        return {kNak};
    case 0x18:  // mass erase
        if (field != 0xA506) {
            return {kNak};
        }
        MassErase();
        return {kAck};
    case 0x1C: {  // erase check
        // Stops at the first byte that is not erased. A field of zero checks nothing and is
        // acknowledged.
        for (int i = 0; i < field; ++i) {
            if (memory_[static_cast<size_t>((address + i) & 0xFFFF)] != 0xFF) {
                return {kNak};
            }
        }
        return {kAck};
    }
    case 0x21:  // memory offset
        memOffset_ = field;
        return {kAck};
    default:
        return {kNak};
    }
}

}  // namespace qbx::virt
