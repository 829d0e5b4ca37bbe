// Until the adapter's bootstrap loader is modelled, an adapter in its loader
// shows the loader's identity and answers nothing.
#include "virtual/FirmwareBehaviour.h"

namespace qbx::virt {
namespace {

class SilentLoader final : public FirmwareBehaviour {
public:
    uint16_t ProductId() const override { return 0x0200; }
    bool HasSerialNumber() const override { return false; }
    std::wstring ProductName() const override { return L"Quobrix BSL (virtual)"; }
    void OnOutputReport(Device &, const uint8_t *, size_t, Clock::time_point) override {}
};

}  // namespace

std::unique_ptr<FirmwareBehaviour> MakeBootstrapLoader(const AdapterOptions &) {
    return std::make_unique<SilentLoader>();
}

}  // namespace qbx::virt
