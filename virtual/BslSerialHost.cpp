/*
 * Serves a BslLoader over a pseudo-terminal, so that a program can talk to it as to a serial port.
 * The constructor opens the pair and starts one thread, which reads the line byte by byte, checks
 * each frame, passes it to the loader and writes the answer back. Run picks the framing once, by
 * family. The loader and the wire record each have their own lock, so other threads can inspect
 * them while the line is served. The destructor wakes and joins the thread before it closes any
 * descriptor.
 */
#include "virtual/BslSerialHost.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Mutex.h"

namespace qbx::virt {
namespace {

// Must give the same result as the host's CRC, since it both checks incoming frames and seals the
// replies.
uint16_t CrcUpdate(uint16_t crc, uint8_t byte) {
    unsigned x = ((crc >> 8) ^ byte) & 0xFF;
    x ^= x >> 4;
    return static_cast<uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
}

// Length and CRC go low byte first, and the CRC covers the reply but not the three header bytes.
// The reply 3B 00 becomes 80 02 00 3B 00 60 C4.
BslBytes Framed(const BslBytes &reply) {
    BslBytes out{0x80, static_cast<uint8_t>(reply.size() & 0xFF), static_cast<uint8_t>(reply.size() >> 8)};
    uint16_t crc = 0xFFFF;
    for (uint8_t b : reply) {
        out.push_back(b);
        crc = CrcUpdate(crc, b);
    }
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

}  // namespace

BslSerialHost::BslSerialHost(int family) : loader_(family), family_(family) {
    loader_.SetMaxReplyData(255);
    // Both events only reset the loader, as a serial line has no device to take off a bus. They
    // run on the serving thread, from inside loader_.Command.
    loader_.SetEvents(
        {[this] { loader_.Reset(true); }, [this](bool, std::array<uint8_t, 4>) { loader_.Reset(false); }});
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The pipe is made last, so when a step fails only the master can be open. Setting it to -1
    // makes Ok() false, and the thread is never started.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::pipe(wake_) != 0) {
        if (master_ >= 0) {
            ::close(master_);
        }
        master_ = -1;
        return;
    }
    char name[128] = {};
    ::ptsname_r(master_, name, sizeof name);
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    // Raw mode turns off echo and character translation, which would otherwise alter the binary
    // frames or send replies back as input.
    if (slave_ >= 0 && ::tcgetattr(slave_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
    }
    thread_ = std::thread([this] { Run(); });
}

BslSerialHost::~BslSerialHost() {
    stop_ = true;
    // The thread may be blocked in poll with no timeout, where it cannot see stop_. A byte in the
    // pipe wakes it.
    if (wake_[1] >= 0) {
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (int fd : {master_, slave_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

BslBytes BslSerialHost::Wire() const {
    platform::MutexLock lock(wireMutex_);
    return wire_;
}

void BslSerialHost::ClearWire() {
    platform::MutexLock lock(wireMutex_);
    wire_.clear();
}

// Holds one replacement at a time: a second call before the next good frame overwrites the first.
void BslSerialHost::ReplaceNextReply(BslBytes raw) {
    platform::MutexLock lock(wireMutex_);
    replacement_ = std::move(raw);
}

bool BslSerialHost::ReadByte(uint8_t &byte) {
    while (!stop_) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // An interrupted poll lands here, and the loop looks at stop_ again before it waits.
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        // The wake byte is never read out, so the pipe stays readable and any later call returns
        // false as well.
        if (fds[1].revents) {
            return false;
        }
        if (fds[0].revents & POLLIN) {
            if (::read(master_, &byte, 1) == 1) {
                platform::MutexLock lock(wireMutex_);
                // Recorded before any framing check, so the wire also holds stray bytes and frames
                // with a bad checksum.
                wire_.push_back(byte);
                return true;
            }
        }
    }
    return false;
}

// A single write may take only part of the bytes, so the loop goes on from where it stopped. On an
// error the rest is dropped.
void BslSerialHost::Write(const BslBytes &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void BslSerialHost::Run() {
    if (family_ == 2) {
        ServeSync();
    } else {
        ServeFramed();
    }
}

void BslSerialHost::ServeFramed() {
    uint8_t byte = 0;
    while (ReadByte(byte)) {
        if (byte != 0x80) {
            continue;  // out of step: wait for the next frame start
        }
        uint8_t low = 0;
        uint8_t high = 0;
        if (!ReadByte(low) || !ReadByte(high)) {
            return;
        }
        // A length of zero is valid: the CRC stays 0xFFFF, the loader gives no replies, and only
        // the acknowledgement goes out.
        BslBytes frame(static_cast<size_t>(low | high << 8));
        uint16_t crc = 0xFFFF;
        for (uint8_t &b : frame) {
            if (!ReadByte(b)) {
                return;
            }
            crc = CrcUpdate(crc, b);
        }
        uint8_t crcLow = 0;
        uint8_t crcHigh = 0;
        if (!ReadByte(crcLow) || !ReadByte(crcHigh)) {
            return;
        }
        if (crcLow != (crc & 0xFF) || crcHigh != crc >> 8) {
            // The loader never sees a damaged frame, and a waiting replacement stays for the next
            // good one.
            ++badFrames_;
            Write({0xA0});
            continue;
        }
        std::vector<BslBytes> replies = loader_.Command(frame);
        BslBytes out{0x00};
        {
            // The command has already been carried out by now; only its replies are replaced. As
            // the list is emptied, no injected fault is used up.
            platform::MutexLock lock(wireMutex_);
            if (replacement_) {
                out.insert(out.end(), replacement_->begin(), replacement_->end());
                replacement_.reset();
                replies.clear();
            }
        }
        for (const BslBytes &reply : replies) {
            BslReplyFault fault = loader_.TakeReplyFault();
            if (fault == BslReplyFault::Drop) {
                continue;
            }
            BslBytes framed = Framed(reply);
            if (fault == BslReplyFault::Corrupt) {
                // Index 3 is the first byte after the header, the reply's kind.
                framed[3] ^= 0x01;  // the CRC no longer matches
            }
            out.insert(out.end(), framed.begin(), framed.end());
        }
        // Acknowledgement and replies leave together, so a dropped reply still leaves the host
        // with its 0x00.
        Write(out);
    }
}

void BslSerialHost::ServeSync() {
    bool synchronised = false;
    uint8_t byte = 0;
    while (ReadByte(byte)) {
        if (byte != 0x80) {
            synchronised = false;
            continue;
        }
        if (!synchronised) {
            synchronised = true;
            Write({0x90});
            continue;
        }
        // Each frame needs a synchronise of its own, so the state is cleared before the frame is
        // read, whatever its outcome.
        synchronised = false;
        // The 0x80 header has been read already and belongs to the even sum, so the next byte goes
        // to the odd one.
        uint8_t sums[2] = {0x80, 0};
        int toggle = 1;
        BslBytes frame(7);
        for (uint8_t &b : frame) {
            if (!ReadByte(b)) {
                return;
            }
            sums[toggle] ^= b;
            toggle ^= 1;
        }
        // The length byte also counts the four address and field bytes: 36 means 32 data bytes,
        // and 4 or less means none.
        int data = frame[1] >= 4 ? frame[1] - 4 : 0;
        for (int i = 0; i < data; ++i) {
            uint8_t b = 0;
            if (!ReadByte(b)) {
                return;
            }
            frame.push_back(b);
            sums[toggle] ^= b;
            toggle ^= 1;
        }
        uint8_t checkLow = 0;
        uint8_t checkHigh = 0;
        if (!ReadByte(checkLow) || !ReadByte(checkHigh)) {
            return;
        }
        if (checkLow != (sums[0] ^ 0xFF) || checkHigh != (sums[1] ^ 0xFF)) {
            ++badFrames_;
            Write({0xA0});
            continue;
        }
        BslBytes answer = loader_.Command2(frame);
        // The command has taken effect even when its answer is dropped.
        if (loader_.TakeReplyFault() == BslReplyFault::Drop) {
            continue;
        }
        Write(answer);
    }
}

}  // namespace qbx::virt
