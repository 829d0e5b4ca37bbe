/*
 * Simulates a flash loader with a flash array, a RAM area and flags for the session. A session
 * runs through Initialize, then Password, then erasing, writing, checksums or a start address; a
 * step taken too early gets an error code or, for a write, changes nothing. With an adapter
 * attached, a restart or a started RAM loader also makes that adapter re-enumerate.
 */
#include "support/FakeLoader.h"

#include <cstring>

#include "firmware/BuiltInImages.h"
#include "firmware/ImageText.h"
#include "firmware/TextImage.h"

namespace qbx::test {

using firmware::ImageSegment;

FakeLoader::FakeLoader() { flash.fill(0xFF); }

// Callers log before they check any state, so onCall can change the flash, the flags or the
// adapter in time to affect the very call it is told about.
void FakeLoader::Log(const std::string &call) {
    calls.push_back(call);
    if (onCall) {
        onCall(call);
    }
}

int FakeLoader::Count(const std::string &name) const {
    int n = 0;
    for (const std::string &call : calls) {
        // The name must be followed by the end or a space: "write" counts both "write" and "write
        // fast", while "write fast" counts only the latter.
        if (call.compare(0, name.size(), name) == 0 && (call.size() == name.size() || call[name.size()] == ' ')) {
            ++n;
        }
    }
    return n;
}

bool FakeLoader::Present() const {
    if (adapter) {
        return adapter->Plugged() && adapter->InLoader();
    }
    return present;
}

void FakeLoader::Flash(const firmware::MemoryImage &image) {
    for (const ImageSegment &segment : image.segments) {
        for (size_t i = 0; i < segment.bytes.size(); ++i) {
            flash[(segment.address + i) & 0xFFFF] = segment.bytes[i];
        }
    }
}

void FakeLoader::Flash(const std::string &image) { Flash(firmware::ReadImageText(image).image); }

void FakeLoader::Boot() {
    open = false;
    unlocked = false;
    ramLoaderRunning = false;
    if (!adapter) {
        return;
    }
    // One programmed byte in this pair is enough for the flash to count as holding firmware.
    bool erased = flash[0xFFFE] == 0xFF && flash[0xFFFF] == 0xFF;
    if (!erased && std::memcmp(&flash[0x4400], "QBXV", 4) == 0) {
        adapter->SetFirmwareVersion(flash[0x4404], flash[0x4405], flash[0x4406], flash[0x4407]);
    }
    adapter->Reenumerate(erased, std::chrono::microseconds(2000));
}

void FakeLoader::PowerCycle() { Boot(); }

int FakeLoader::SetFamily(int family) {
    Log("family " + std::to_string(family));
    return 0;
}

int FakeLoader::SetCom(int kind) {
    Log("com " + std::to_string(kind));
    return 0;
}

int FakeLoader::Initialize(const std::string &parameters) {
    Log("init " + parameters);
    // A countdown that is used up before the other checks: with 2, two calls return 1 and the
    // third is judged by open and Present.
    if (refuseConnects > 0) {
        --refuseConnects;
        return 1;
    }
    if (open) {
        return 3;
    }
    if (!Present()) {
        return 1;
    }
    open = true;
    return 0;
}

int FakeLoader::Close() {
    Log("close");
    if (!open) {
        return 2;
    }
    open = false;
    return 0;
}

ImageSegment FakeLoader::DefaultPassword() { return {0xFFE0, std::vector<uint8_t>(32, 0xFF), {}}; }

int FakeLoader::Password(const ImageSegment &block) {
    Log("password");
    if (!open || !Present()) {
        return 2;
    }
    // The password is the flash's own last 32 bytes, so it changes with the image written. The
    // block's address is not looked at. After a mismatch these bytes are 0xFF, and DefaultPassword
    // then matches.
    bool match = block.bytes.size() >= 32 && std::memcmp(block.bytes.data(), &flash[0xFFE0], 32) == 0;
    if (!match) {
        // A wrong password erases the whole flash, as the loader does.
        flash.fill(0xFF);
        unlocked = false;
        return 5;
    }
    unlocked = true;
    return 0;
}

int FakeLoader::EraseSegment(uint32_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "erase %04X", address);
    Log(text);
    if (!open || !Present()) {
        return 2;
    }
    if (!unlocked || refuseErases) {
        return 4;
    }
    // Clearing the low nine bits gives the start of the 512-byte segment: 0x45A3 becomes 0x4400.
    uint32_t segment = address & 0xFE00;
    std::memset(&flash[segment], 0xFF, 512);
    return 0;
}

int FakeLoader::WriteImage(const firmware::MemoryImage &image, bool fast) {
    Log(std::string("write") + (fast ? " fast" : ""));
    // Returns 0 although nothing is stored, so the result does not prove that the bytes arrived;
    // CrcCheck returns an error in these states.
    if (!open || !Present() || !unlocked) {
        return 0;
    }
    bool restart = false;
    for (const firmware::ImageSpan &block : image.Blocks(48)) {
        for (size_t i = 0; i < block.bytes.size(); ++i) {
            uint32_t address = (block.address + i) & 0xFFFF;
            uint8_t value = block.bytes[i];
            // Kept apart from flash; LoadPC looks here for the RAM loader.
            if (address < firmware::kFlashStart) {
                ram_[address] = value;
                continue;
            }
            // At corruptAt the complement is stored, 0x3C as 0xC3 for example, while the call
            // still succeeds.
            flash[address] = corruptAt && *corruptAt == address ? static_cast<uint8_t>(~value) : value;
        }
        restart |=
            block.address == 0x0120 && block.bytes.size() >= 2 && block.bytes[0] == 0xA5 && block.bytes[1] == 0x02;
    }
    // Restarts only after the last block, because Boot reads the version and the bytes at 0xFFFE
    // from flash and ends the session.
    if (restart) {
        Boot();
    }
    return 0;
}

int FakeLoader::LoadPC(uint32_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "loadpc %04X", address);
    Log(text);
    if (!open || !Present() || !unlocked) {
        return 2;
    }
    // Starts the RAM loader only if its marker lies in the four bytes before the entry address;
    // other addresses return 0 without effect. open stays set, so Initialize returns 3 until Close
    // is called.
    if (address == 0x2504 && std::memcmp(&ram_[0x2500], "QBXL", 4) == 0) {
        ramLoaderRunning = true;
        unlocked = false;
        // The RAM loader takes the device over: it drops off the bus and
        // comes back with the same ids.
        if (adapter) {
            adapter->Reenumerate(true, std::chrono::microseconds(2000));
        }
    }
    return 0;
}

int FakeLoader::CrcCheck(uint32_t address, int length, uint16_t *crc) {
    char text[48];
    std::snprintf(text, sizeof text, "crc %04X %d", address, length);
    Log(text);
    if (!open || !Present()) {
        return 2;
    }
    if (!unlocked) {
        return 4;
    }
    // A range may end exactly at the end of flash: with 65536 bytes, length 2 at 0xFFFE passes and
    // length 3 returns 7.
    if (address + static_cast<uint32_t>(length) > flash.size()) {
        return 7;
    }
    *crc = firmware::Crc16(&flash[address], static_cast<size_t>(length));
    return 0;
}

std::vector<std::string> FakeLoader::LoaderPaths() {
    std::vector<std::string> paths;
    if (!adapter) {
        if (present) {
            paths.push_back("fake:loader");
        }
        return paths;
    }
    // Goes over the whole virtual bus, so other adapters in their loader are listed too, not just
    // the attached one.
    for (const auto &a : virt::VirtualBus::Instance().Adapters()) {
        if (a->Plugged() && a->InLoader()) {
            paths.push_back(a->Path());
        }
    }
    return paths;
}

int FakeLoader::NumOfUSBDevices(uint16_t vendorId, uint16_t productId) {
    if (vendorId != 0x2047 || productId != 0x0200) {
        return 0;
    }
    if (!adapter) {
        return present ? 1 : 0;
    }
    int n = 0;
    for (const auto &a : virt::VirtualBus::Instance().Adapters()) {
        n += a->Plugged() && a->InLoader() ? 1 : 0;
    }
    return n;
}

firmware::MemoryImage FakeLoader::BuiltInFirmware() {
    size_t size = 0;
    auto image = firmware::JoinFirmwareImage(size);
    return firmware::ReadImageText(image.get()).image;
}

firmware::MemoryImage FakeLoader::RamLoader() { return firmware::ReadImageText(firmware::RamLoaderImage()).image; }
std::string FakeLoader::RamLoaderVersion() { return firmware::kRamLoaderVersion; }

}  // namespace qbx::test
