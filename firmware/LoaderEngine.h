// The loader operations the firmware update drives, one call each, on the
// images it read. The library's engine is the default; tests put a
// stand-in in its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/ImageSegment.h"

namespace qbx::firmware {

class LoaderEngine {
public:
    virtual ~LoaderEngine() = default;

    virtual int SetFamily(int family) = 0;
    virtual int SetCom(int kind) = 0;
    virtual int Initialize(const std::string &parameters) = 0;
    virtual int Close() = 0;
    virtual ImageSegment DefaultPassword() = 0;
    virtual int Password(const ImageSegment &block) = 0;
    virtual int EraseSegment(uint32_t address) = 0;
    // Downloads an image in the engine's blocks: 0, or the address of the
    // first block refused.
    virtual int WriteImage(const MemoryImage &image, bool fast) = 0;
    virtual int LoadPC(uint32_t address) = 0;
    // Status of the CRC command; *crc gets bytes 1 and 2 of the reply, low first.
    virtual int CrcCheck(uint32_t address, int length, uint16_t *crc) = 0;
    virtual int NumOfUSBDevices(uint16_t vendorId, uint16_t productId) = 0;
    // The paths of the loaders on the bus, in the order the loader's device
    // index counts them.
    virtual std::vector<std::string> LoaderPaths() = 0;

    // The images the library carries, read from their texts.
    virtual MemoryImage BuiltInFirmware() = 0;
    virtual MemoryImage RamLoader() = 0;
    virtual std::string RamLoaderVersion() = 0;
};

// The engine the update uses: the one set for testing, else the library's.
LoaderEngine &Engine();
// Replaces the engine (null: the library's again). Not for use while an
// update runs.
void SetEngineForTesting(LoaderEngine *engine);

}  // namespace qbx::firmware
