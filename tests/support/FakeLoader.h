// A stand-in for the loader engine: the adapter's loader with a 64 KiB
// flash, password, mass erase, segment erase, writes, CRC, the RAM loader and
// the restart into the flash image, bound to a virtual adapter so that the
// loader appears and the adapter comes back on the virtual bus.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/LoaderEngine.h"
#include "virtual/VirtualAdapter.h"

namespace qbx::test {

class FakeLoader : public firmware::LoaderEngine {
public:
    FakeLoader();

    // The adapter whose loader this is (null: present() decides).
    std::shared_ptr<virt::VirtualAdapter> adapter;
    bool present = true;
    std::array<uint8_t, 0x10000> flash{};
    bool open = false;
    bool unlocked = false;
    bool ramLoaderRunning = false;
    // Every operation as "name arg ...", in order.
    std::vector<std::string> calls;
    // Faults.
    std::optional<uint32_t> corruptAt;  // this flash byte is stored inverted
    bool refuseErases = false;
    int refuseConnects = 0;                               // the next n connects find nothing
    std::function<void(const std::string &call)> onCall;  // after each operation

    // Fills the flash with an image text (as if written before), e.g. old firmware.
    void Flash(const firmware::MemoryImage &image);
    void Flash(const std::string &image);
    // The adapter boots from its flash: the loader while the reset vector
    // is erased, else the firmware of the version record at 0x4400.
    void PowerCycle();
    int Count(const std::string &name) const;

    int SetFamily(int family) override;
    int SetCom(int kind) override;
    int Initialize(const std::string &parameters) override;
    int Close() override;
    firmware::ImageSegment DefaultPassword() override;
    int Password(const firmware::ImageSegment &block) override;
    int EraseSegment(uint32_t address) override;
    int WriteImage(const firmware::MemoryImage &image, bool fast) override;
    int LoadPC(uint32_t address) override;
    int CrcCheck(uint32_t address, int length, uint16_t *crc) override;
    int NumOfUSBDevices(uint16_t vendorId, uint16_t productId) override;
    std::vector<std::string> LoaderPaths() override;
    firmware::MemoryImage BuiltInFirmware() override;
    firmware::MemoryImage RamLoader() override;
    std::string RamLoaderVersion() override;

private:
    void Log(const std::string &call);
    bool Present() const;
    void Boot();
    std::array<uint8_t, 0x10000> ram_{};
};

}  // namespace qbx::test
