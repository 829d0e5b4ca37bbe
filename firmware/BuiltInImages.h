// The two text images the library carries: the RAM loader that the update
// downloads into the loader's RAM, and the adapter firmware of the version
// this library requires. Made by scripts/make_images.py (resources/).
#pragma once

#include <cstddef>
#include <memory>

namespace qbx::firmware {

// The RAM loader: one run of 3328 bytes from 0x2500, started at 0x2504.
constexpr const char *kRamLoaderVersion = "00.07.88.38";
constexpr int kRamLoaderAddress = 0x2500;
constexpr int kRamLoaderStart = 0x2504;
// Zero-terminated text, CR LF line ends.
const char *RamLoaderImage();
// Its length with the terminator.
size_t RamLoaderImageSize();

// The adapter firmware, joined from its two stored pieces into a buffer of
// the two pieces' lengths with both terminators; size gets that length.
std::unique_ptr<char[]> JoinFirmwareImage(size_t &size);

// The firmware's version record: at kVersionRecordAddress the bytes "QBXV",
// major, minor, build, revision, product ID low and high byte.
constexpr int kVersionRecordAddress = 0x4400;
constexpr unsigned char kVersionRecordMagic[4] = {'Q', 'B', 'X', 'V'};

}  // namespace qbx::firmware
