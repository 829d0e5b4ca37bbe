// The loader engine's reply handling: whatever replies a transport hands it
// (any size a frame holds, any kind, any content), reads never store past
// the length asked for, and every command ends with a status.
//
// Input: a byte for the family and the operation, a byte for the length of
// a read, then the replies, each a size byte (0 to 255; 255 stands for a
// whole frame of 256) followed by its bytes. A missing reply is a receive
// that timed out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "firmware/BslEngine.h"

using namespace qbx;

namespace {

class FuzzTransport final : public firmware::BslTransport {
public:
    FuzzTransport(const uint8_t *data, size_t size, int sendResult) : data_(data), size_(size), send_(sendResult) {}
    int Open(const char *) override { return 0; }
    int Close() override { return 0; }
    int Send(const BslFrame &frame) override {
        if (frame.size < 0 || frame.size > static_cast<int>(sizeof frame.bytes)) {
            std::abort();
        }
        return send_;
    }
    int Receive(BslFrame &reply) override {
        failed_ = at_ >= size_;
        if (failed_) {
            reply.size = 4;  // as a USB read past its time limit
            return 0;
        }
        size_t n = data_[at_++];
        if (n == 255) {
            n = 256;
        }
        n = n < size_ - at_ ? n : size_ - at_;
        std::memcpy(reply.bytes, data_ + at_, n);
        reply.size = static_cast<int>(n);
        at_ += n;
        return 0;
    }
    void SetTrace(bool) override {}
    int FrameCapacity() const override { return 256; }
    bool LastReceiveFailed() const override { return failed_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
    int send_;
    bool failed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::PrivateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    int family = 1 + data[0] % 3;
    int operation = data[0] / 3 % 6;
    int length = 1 + data[1] * 4;
    firmware::BslEngine &engine = firmware::BslEngine::Instance();
    engine.SetFamily(family);
    // Family 2 reads need the loader's data frame as the send step's result.
    FuzzTransport transport(data + 2, size - 2, family == 2 && operation == 0 ? 0x80 : 0);
    engine.UseTransportForTest(&transport);
    switch (operation) {
    case 0: {
        // Exactly the length asked for: a store past it is caught.
        auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
        engine.Read(0x4400, length, buffer.get());
        break;
    }
    case 1:
        if (std::strlen(engine.VersionString()) >= 40) {
            std::abort();
        }
        break;
    case 2:
        engine.BufferSize();
        break;
    case 3:
        engine.CrcCheck(0x4400, length);
        break;
    case 4:
        engine.MassErase();
        break;
    default: {
        std::string path = fuzz::PrivateHome() + "/readback.txt";
        engine.ReadBackToFile(path.c_str(), 0xFFE0, length);
        engine.ReadBackToFile(path.c_str(), 0, 600000);
        break;
    }
    }
    engine.UseTransportForTest(nullptr);
    return 0;
}
