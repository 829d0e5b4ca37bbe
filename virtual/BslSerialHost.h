// The virtual loader on a serial line: a pseudo-terminal pair whose far end
// (SlavePath) the host opens as its port, with the loader's framing of
// families 1 and 3 (0x80, length, frame, CRC-16, acknowledged with 0x00) or
// of family 2 (0x80 synchronise answered by 0x90, then the frame with its XOR
// checksum) on the near end, served by a thread of its own.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/Mutex.h"
#include "virtual/BslLoader.h"

namespace qbx::virt {

class BslSerialHost {
public:
    explicit BslSerialHost(int family);
    ~BslSerialHost();
    BslSerialHost(const BslSerialHost &) = delete;
    BslSerialHost &operator=(const BslSerialHost &) = delete;

    bool Ok() const { return master_ >= 0; }
    const std::string &SlavePath() const { return slavePath_; }
    BslLoader &Loader() { return loader_; }
    // Frames whose checksum did not match.
    int BadFrames() const { return badFrames_; }
    // Every byte the host sent, in order (for frame checks).
    BslBytes Wire() const;
    void ClearWire();
    // The next frame is answered with these bytes after its acknowledgement
    // (families 1 and 3), instead of its replies.
    void ReplaceNextReply(BslBytes raw);

private:
    void Run();
    bool ReadByte(uint8_t &byte);  // false when stopping
    void Write(const BslBytes &bytes);
    void ServeFramed();
    void ServeSync();

    BslLoader loader_;
    int family_;
    int master_ = -1;
    int slave_ = -1;  // kept open: the line keeps its settings between host opens
    int wake_[2] = {-1, -1};
    std::string slavePath_;
    std::atomic<bool> stop_{false};
    std::atomic<int> badFrames_{0};
    mutable platform::Mutex wireMutex_;
    BslBytes wire_ GUARDED_BY(wireMutex_);
    std::optional<BslBytes> replacement_ GUARDED_BY(wireMutex_);
    std::thread thread_;
};

}  // namespace qbx::virt
