// What the update sequence reads from a text image itself: its lines as the
// in-memory reader sees them, blocks for the CRC verification, the reset
// vector, and the checks an image file must pass before an adapter is touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/Crc16.h"
#include "firmware/ImageSegment.h"

namespace qbx::firmware {

// One line of an image text. Lines are split at LF, runs of LF counting as
// one; content excludes the LF (a CR before it stays).
struct ImageLine {
    enum Kind { Address, Data, End } kind = Data;
    std::string_view content;
    bool endsWithLf = false;
    uint32_t address = 0;  // Address lines: the address after '@' ("%x")
};

class ImageLines {
public:
    explicit ImageLines(std::string_view text) : text_(text) {}
    // The next line; false at the end of the text.
    bool Next(ImageLine &line);

private:
    std::string_view text_;
    size_t at_ = 0;
};

// The pair columns of a data line by the in-memory reader's rule: 0, 3, ...
// while the column is less than the length (without LF) minus 2.
int MemoryPairCount(const ImageLine &line);
// The pair at the start of text (the rest of its line) as the readers take
// it ("%2x"); false (value 0) when it is not hexadecimal.
bool ParseHexPair(std::string_view pair, uint8_t &value);

// The whole image cut into blocks as the in-memory reader cuts it: a block
// ends at an address line, at the terminator, at the end of the text, or
// once it holds limit bytes or more after a line. The address of the first
// block comes from the text after the first character.
std::vector<ImageSegment> CutIntoBlocks(std::string_view text, int limit);

// "@FFFE\r\nFF FF\r\nq" with the two characters of the image's pairs at
// 0xFFFE and 0xFFFF in place of the "FF"s (each left as it is when the image
// has no byte there).
constexpr const char *kResetVectorTemplate = "@FFFE\r\nFF FF\r\nq";
std::string ExtractResetVector(std::string_view text);
// A copy of the image whose bytes at 0xFFFE and 0xFFFF read "FF": written
// over erased flash they leave it erased, so the image can be written and
// verified before its reset vector goes in.
std::string WithoutResetVector(std::string_view text);

// The flash of the adapter's microcontroller that firmware images may write.
constexpr uint32_t kFlashStart = 0x4400;
constexpr uint32_t kFlashEnd = 0x10000;  // exclusive
// Empty when text is a firmware image the update may write: every line
// parses, it holds at least one byte and a reset vector (both bytes at
// 0xFFFE), and it writes nothing outside the flash. Else why not.
std::string CheckFirmwareImage(std::string_view text);

}  // namespace qbx::firmware
