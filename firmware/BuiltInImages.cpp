#include "firmware/BuiltInImages.h"

#include <cstring>

namespace qbx::firmware {
namespace {
#include "resources/BuiltInImages.inc"
}  // namespace

const char *RamLoaderImage() { return kRamLoaderText; }

size_t RamLoaderImageSize() { return sizeof kRamLoaderText; }

std::unique_ptr<char[]> JoinFirmwareImage(size_t &size) {
    size = sizeof kFirmwarePiece1 + sizeof kFirmwarePiece2;
    auto buffer = std::make_unique<char[]>(size);
    std::memcpy(buffer.get(), kFirmwarePiece1, sizeof kFirmwarePiece1);
    // The second piece, with its terminator, goes over the first one's.
    std::memcpy(buffer.get() + sizeof kFirmwarePiece1 - 1, kFirmwarePiece2, sizeof kFirmwarePiece2);
    return buffer;
}

}  // namespace qbx::firmware
