#include "firmware/ImageText.h"

#include <cstdio>
#include <vector>

namespace qbx::firmware {
namespace {

constexpr uint32_t kResetLow = 0xFFFE;
constexpr uint32_t kResetHigh = 0xFFFF;

std::string OnLine(int line, const char *what) { return "line " + std::to_string(line) + " " + what; }

std::string FaultText(const ImageRead &read) {
    switch (read.fault) {
    case TextFault::NoAddress:
        return OnLine(read.faultLine, "is an address line without an address");
    case TextFault::NotHex:
        return OnLine(read.faultLine, "holds a byte that is not hexadecimal");
    case TextFault::DroppedByte:
        return OnLine(read.faultLine, "ends with a byte that no space follows, which the reader drops");
    case TextFault::OutOfRange:
        return OnLine(read.faultLine, "reaches an address outside 0 to 0x7FFFFFFF");
    case TextFault::None:
        break;
    }
    return "";
}

// Calls f(address, byte) for every byte of the image, in the order of the text.
template <class F>
void EachByte(const MemoryImage &image, F f) {
    for (const ImageSegment &segment : image.segments) {
        for (size_t i = 0; i < segment.bytes.size(); ++i) {
            f(segment.address + static_cast<uint32_t>(i), segment.bytes[i]);
        }
    }
}

}  // namespace

MemoryImage ResetVectorOf(const MemoryImage &image) {
    MemoryImage vector = ReadImageText(kResetVectorTemplate).image;
    std::vector<uint8_t> &bytes = vector.segments.front().bytes;
    EachByte(image, [&](uint32_t address, uint8_t value) {
        if (address == kResetLow || address == kResetHigh) {
            bytes[address - kResetLow] = value;
        }
    });
    return vector;
}

MemoryImage WithoutResetVector(const MemoryImage &image) {
    MemoryImage copy = image;
    for (ImageSegment &segment : copy.segments) {
        for (size_t i = 0; i < segment.bytes.size(); ++i) {
            uint32_t address = segment.address + static_cast<uint32_t>(i);
            if (address == kResetLow || address == kResetHigh) {
                segment.bytes[i] = 0xFF;
            }
        }
    }
    return copy;
}

std::string CheckFirmwareImage(const ImageRead &read) {
    if (!read.addressFirst) {
        return "the image does not begin with an address line";
    }
    if (read.fault != TextFault::None && read.faultLine == 1) {
        return FaultText(read);
    }
    if (!read.firstHasDigits) {
        return "the first address line holds no address";
    }
    if (read.fault != TextFault::None) {
        return FaultText(read);
    }
    if (!read.terminated) {
        return "the image has no terminator line";
    }
    if (read.image.Empty()) {
        return "the image holds no data";
    }
    bool low = false;
    bool high = false;
    std::string outside;
    std::string twice;
    // The byte each flash address was given, -1 for none yet.
    std::vector<int16_t> written(kFlashEnd, -1);
    EachByte(read.image, [&](uint32_t address, uint8_t value) {
        low |= address == kResetLow;
        high |= address == kResetHigh;
        char text[96];
        if (address < kFlashStart || address >= kFlashEnd) {
            if (outside.empty()) {
                std::snprintf(text, sizeof text, "the image writes address 0x%X, outside the flash (0x%X to 0x%X)",
                              address, kFlashStart, kFlashEnd - 1);
                outside = text;
            }
            return;
        }
        if (written[address] >= 0 && written[address] != value && twice.empty()) {
            std::snprintf(text, sizeof text, "the image writes address 0x%X twice with different bytes", address);
            twice = text;
        }
        written[address] = value;
    });
    if (!outside.empty()) {
        return outside;
    }
    if (!twice.empty()) {
        return twice;
    }
    if (!low || !high) {
        return "the image has no reset vector (bytes at 0xFFFE and 0xFFFF)";
    }
    return "";
}

}  // namespace qbx::firmware
