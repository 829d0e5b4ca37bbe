// The library's loader engine for the update: the engine behind the BSL
// exports, called directly, and the images built into the library.
#include <algorithm>
#include <cstring>
#include <memory>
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
    int WriteImage(const MemoryImage &image, bool fast) override {
        return Locked([&](BslEngine &engine) { return engine.WriteImage(image, fast); });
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
    MemoryImage BuiltInFirmware() override {
        size_t size = 0;
        std::unique_ptr<char[]> image = JoinFirmwareImage(size);
        return image ? ReadImageText(image.get()).image : MemoryImage{};
    }
    MemoryImage RamLoader() override { return ReadImageText(RamLoaderImage()).image; }
    std::string RamLoaderVersion() override { return kRamLoaderVersion; }
};

}  // namespace

LoaderEngine &LibraryEngine() {
    static LibraryLoader engine;
    return engine;
}

}  // namespace qbx::firmware
