// The library's loader engine for the update: the engine behind the BSL
// exports, called directly, and the images built into the library.
#include <algorithm>
#include <cstring>
#include <vector>

#include "firmware/BslEngine.h"
#include "firmware/BslUsbTransport.h"
#include "firmware/BuiltInImages.h"
#include "firmware/LoaderEngine.h"
#include "firmware/TextImage.h"
#include "firmware/UpdateSequence.h"
#include "platform/Mutex.h"
#include "quobrix/quobrix.h"

namespace qbx::firmware {
namespace {

// The engine cuts the texts it is given into lines in place.
std::vector<char> WritableCopy(const std::string &text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    return copy;
}

template <class F>
auto Locked(F f) {
    platform::MutexLock lock(BslEngine::Instance().Mutex());
    return f(BslEngine::Instance());
}

ImageSegment FromImageBlock(const ImageBlock &block) {
    ImageSegment out;
    out.address = static_cast<uint32_t>(block.address);
    int count = block.count < 0 ? 0 : block.count;
    if (count > static_cast<int>(sizeof block.bytes)) {
        count = static_cast<int>(sizeof block.bytes);
    }
    out.bytes.assign(block.bytes, block.bytes + count);
    return out;
}

// Each call holds the engine as an export does (the update holds it for
// its whole run besides).
class LibraryLoader : public LoaderEngine {
public:
    int SetFamily(int family) override {
        return Locked([&](BslEngine &engine) { return engine.SetFamily(family); });
    }
    int SetCom(int kind) override {
        return Locked([&](BslEngine &engine) { return engine.SetCom(kind); });
    }
    int Initialize(const std::string &parameters) override {
        return Locked([&](BslEngine &engine) { return engine.Initialize(parameters.c_str()); });
    }
    int Close() override {
        return Locked([&](BslEngine &engine) { return engine.Close(); });
    }
    ImageSegment ReadText(const std::string &text, int limit) override {
        std::vector<char> copy = WritableCopy(text);
        return FromImageBlock(TextCursor(copy.data()).Next(limit));
    }
    ImageSegment DefaultPassword() override { return FromImageBlock(BslEngine::DefaultPassword()); }
    int Password(const ImageSegment &block) override {
        ImageBlock image{};
        size_t count = std::min(block.bytes.size(), sizeof image.bytes);
        std::memcpy(image.bytes, block.bytes.data(), count);
        image.count = static_cast<int>(count);
        image.address = static_cast<int>(block.address);
        return Locked([&](BslEngine &engine) { return engine.Password(image); });
    }
    int EraseSegment(uint32_t address) override {
        return Locked([&](BslEngine &engine) { return engine.EraseSegment(static_cast<int>(address)); });
    }
    int WriteText(const std::string &text, bool fast) override {
        std::vector<char> copy = WritableCopy(text);
        return Locked([&](BslEngine &engine) { return engine.DownloadText(copy.data(), fast ? 1 : 0); });
    }
    int LoadPC(uint32_t address) override {
        return Locked([&](BslEngine &engine) { return engine.LoadPc(static_cast<int>(address)); });
    }
    int CrcCheck(uint32_t address, int length, uint16_t *crc) override {
        return Locked([&](BslEngine &engine) {
            int status = engine.CrcCheck(static_cast<int>(address), length);
            if (status == 0) {
                const BslFrame &reply = engine.ReplyFrame();
                *crc = static_cast<uint16_t>(reply.bytes[1] | reply.bytes[2] << 8);
            }
            return status;
        });
    }
    int NumOfUSBDevices(uint16_t vendorId, uint16_t productId) override {
        return CountUsbDevices(vendorId, productId);
    }
    std::vector<std::string> LoaderPaths() override { return UsbDevicePaths(kLoaderVendorId, kLoaderProductId); }
    std::string BuiltInFirmware() override {
        size_t size = 0;
        std::unique_ptr<char[]> image = JoinFirmwareImage(size);
        return image ? std::string(image.get()) : std::string();
    }
    std::string RamLoader() override { return RamLoaderImage(); }
    std::string RamLoaderVersion() override { return kRamLoaderVersion; }
};

}  // namespace

LoaderEngine &LibraryEngine() {
    static LibraryLoader engine;
    return engine;
}

}  // namespace qbx::firmware
