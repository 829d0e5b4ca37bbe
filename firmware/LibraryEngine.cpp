// The library's loader engine for the update: the BSL exports, one call each,
// and the images built into the library.
#include <algorithm>
#include <cstring>
#include <vector>

#include "firmware/BslUsbTransport.h"
#include "firmware/BuiltInImages.h"
#include "firmware/LoaderEngine.h"
#include "firmware/UpdateSequence.h"
#include "quobrix/quobrix.h"

namespace qbx::firmware {
namespace {

// The engine cuts the texts it is given into lines in place.
std::vector<char> WritableCopy(const std::string &text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    return copy;
}

LoaderBlock FromImageBlock(const ImageBlock &block) {
    LoaderBlock out;
    out.address = static_cast<uint32_t>(block.address);
    int count = block.count < 0 ? 0 : block.count;
    if (count > static_cast<int>(sizeof block.bytes)) {
        count = static_cast<int>(sizeof block.bytes);
    }
    out.bytes.assign(block.bytes, block.bytes + count);
    return out;
}

class BslExports : public LoaderEngine {
public:
    int SetFamily(int family) override { return BSL_setFamily(family); }
    int SetCom(int kind) override { return BSL_setCom(kind); }
    int Initialize(const std::string &parameters) override { return BSL_initialize_BSL(parameters.c_str()); }
    int Close() override { return BSL_close_BSL(); }
    LoaderBlock ReadText(const std::string &text, int limit) override {
        std::vector<char> copy = WritableCopy(text);
        return FromImageBlock(BSL_readZQ_Text(copy.data(), limit));
    }
    LoaderBlock DefaultPassword() override { return FromImageBlock(BSL_getDefaultPass()); }
    int Password(const LoaderBlock &block) override {
        ImageBlock image{};
        size_t count = std::min(block.bytes.size(), sizeof image.bytes);
        std::memcpy(image.bytes, block.bytes.data(), count);
        image.count = static_cast<int>(count);
        image.address = static_cast<int>(block.address);
        return BSL_RX_Password(image);
    }
    int EraseSegment(uint32_t address) override { return BSL_eraseSegment(static_cast<int>(address)); }
    int WriteText(const std::string &text, bool fast) override {
        std::vector<char> copy = WritableCopy(text);
        return BSL_RX_TXT(copy.data(), fast ? 1 : 0);
    }
    int LoadPC(uint32_t address) override { return BSL_LoadPC(static_cast<int>(address)); }
    int CrcCheck(uint32_t address, int length, uint16_t *crc) override {
        int status = BSL_CRC_Check(static_cast<int>(address), length);
        if (status == 0) {
            BslFrame reply = BSL_get_RX_Buffer();
            *crc = static_cast<uint16_t>(reply.bytes[1] | reply.bytes[2] << 8);
        }
        return status;
    }
    int NumOfUSBDevices(uint16_t vendorId, uint16_t productId) override {
        return BSL_NumOfUSBDevices(vendorId, productId);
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
    static BslExports engine;
    return engine;
}

}  // namespace qbx::firmware
