// What the update needs of a firmware image beyond reading it: the reset
// vector split off and put back, and the checks an image must pass before
// an adapter is touched. All on the segments the text was read into once.
#pragma once

#include <cstdint>
#include <string>

#include "firmware/Crc16.h"
#include "firmware/ImageSegment.h"
#include "firmware/TextImage.h"

namespace qbx::firmware {

// "@FFFE\r\nFF FF\r\nq" with the image's bytes at 0xFFFE and 0xFFFF in place
// of the "FF"s (each left as it is when the image has no byte there; the
// last of several wins).
constexpr const char *kResetVectorTemplate = "@FFFE\r\nFF FF\r\nq";
MemoryImage ResetVectorOf(const MemoryImage &image);
// A copy of the image whose bytes at 0xFFFE and 0xFFFF are 0xFF: written
// over erased flash they leave it erased, so the image can be written and
// verified before its reset vector goes in.
MemoryImage WithoutResetVector(const MemoryImage &image);

// The flash of the adapter's microcontroller that firmware images may write.
constexpr uint32_t kFlashStart = 0x4400;
constexpr uint32_t kFlashEnd = 0x10000;  // exclusive
// Empty when the text read is a firmware image the update may write: every
// line read whole, it holds at least one byte and a reset vector (both bytes
// at 0xFFFE), and it writes nothing outside the flash. Else why not.
std::string CheckFirmwareImage(const ImageRead &read);

}  // namespace qbx::firmware
