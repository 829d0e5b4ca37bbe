// The library's loader engine for the update. (Bound to the BSL exports once
// they are in; until then no loader is ever found.)
#include "firmware/BuiltInImages.h"
#include "firmware/LoaderEngine.h"

namespace qbx::firmware {
namespace {

class NoLoader : public LoaderEngine {
public:
    int SetFamily(int) override { return 0; }
    int SetCom(int) override { return 0; }
    int Initialize(const std::string &) override { return 1; }
    int Close() override { return 2; }
    LoaderBlock ReadText(const std::string &, int) override { return {}; }
    LoaderBlock DefaultPassword() override { return {}; }
    int Password(const LoaderBlock &) override { return 2; }
    int EraseSegment(uint32_t) override { return 2; }
    int WriteText(const std::string &, bool) override { return 0; }
    int LoadPC(uint32_t) override { return 2; }
    int CrcCheck(uint32_t, int, uint16_t *) override { return 2; }
    int NumOfUSBDevices(uint16_t, uint16_t) override { return 0; }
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
    static NoLoader engine;
    return engine;
}

}  // namespace qbx::firmware
