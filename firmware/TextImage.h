// ZQ-TXT text images: the memory reader, which reads a text whole into
// segments or block after block into ImageBlocks (one line walk for both),
// the file reader, line by line, and the writer of a memory read-back. One
// text file is open at a time, process-wide.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/ImageSegment.h"
#include "quobrix/quobrix.h"

namespace qbx::firmware {

constexpr int kImageCapacity = static_cast<int>(sizeof(ImageBlock::bytes));
// The file reader takes at most this many characters a line; the rest of a
// longer line is read as the next line.
constexpr int kMaxLineLength = 49;
// Running-address marks.
constexpr int kAddressNotRead = -3;
constexpr int kAddressEnd = -1;

// The value of one hexadecimal digit, -1 for any other character.
int HexDigit(char c);
// One pair as "%2x" reads it: blanks before it skipped and not counted, a
// sign taken as one of the two characters, then hexadecimal digits. False
// (value 0) when no digit comes; end (null: the text's NUL) bounds the read.
bool ScanPair(const char *text, const char *end, uint8_t &value);
// The same, 0 for a pair that is not hexadecimal.
uint8_t ParsePair(const char *pair);
// The address after an '@' as "%x" reads it (0 when there is none; digits,
// when given, tells whether there was one). False for an address no reader
// can hold: negative, or above 0x7FFFFFFF.
bool ParseAddress(std::string_view text, int &address, bool *digits = nullptr);

// The lines of a text in memory as the memory reader takes them: split at
// LF, runs of LF counting as one, the LF not part of the line (a CR before
// it is). The text ends at its first NUL. The text is not changed.
class TextLines {
public:
    explicit TextLines(std::string_view text);
    bool Empty() const { return text_.empty(); }
    // The first line, up to the first LF, whatever it begins with.
    std::string_view First() const { return text_.substr(0, next_); }
    // The next line after it; false at the end of the text.
    bool Next(std::string_view &line);
    // The number of the line last given (the first line is 1).
    int Number() const { return number_; }

private:
    std::string_view text_;
    size_t next_ = 0;
    int number_ = 1;
};

// The pairs of a data line by the memory reader's column rule: at columns
// 0, 3, ... while the column is less than the line's length minus 2.
int PairCount(std::string_view line);

// A text image in memory, read block after block (the text must outlive
// the cursor). A line too long for the room left in a block goes on in the
// next block at the pair where it stopped.
class TextCursor {
public:
    explicit TextCursor(std::string_view text);
    explicit TextCursor(const char *text) : TextCursor(text ? std::string_view(text) : std::string_view()) {}
    // The next block: until an address line (its address starts the next
    // block), a terminator line, the end of the text, or count >= limit
    // after a line, or the block is full.
    ImageBlock Next(int limit);
    bool AtEnd() const { return ended_; }

private:
    void Reject(std::string_view address);

    TextLines lines_;
    std::string_view line_;  // current data line
    bool inLine_ = false;    // a data line is pending
    int column_ = 0;         // next pair of the current line
    int address_ = 0;
    bool ended_ = false;
};

// What the memory reader met in a text besides its bytes, for the checks an
// image must pass before it is written.
enum class TextFault {
    None,
    NoAddress,    // an address line without an address
    NotHex,       // a pair that is not hexadecimal (read as 0)
    DroppedByte,  // a byte the column rule drops (no space after it)
    OutOfRange,   // an address no reader can hold: the text ends there
};

struct ImageRead {
    MemoryImage image;
    bool addressFirst = false;          // the first line is an address line
    bool firstHasDigits = false;        // ... and it holds an address
    bool terminated = false;            // a terminator line ended the text
    TextFault fault = TextFault::None;  // the first fault, on line faultLine
    int faultLine = 0;
};

// A whole text in memory, read once into segments by the memory reader's
// rules: one segment per run, in the order of the text.
ImageRead ReadImageText(std::string_view text);

// The blocks of a text as the memory reader cuts them at limit (blocks of
// any size): for tools and tests that hold a text.
std::vector<ImageSegment> CutIntoBlocks(std::string_view text, int limit);

// The process-wide text file of the reader and of the read-back writer.
class TextFile {
public:
    static TextFile &Instance();

    // 0, or -2 when the file cannot be opened. A file still open is closed.
    int OpenForRead(const std::string &path);
    // Opens for appending (created when missing); false when it cannot be.
    bool OpenForAppend(const std::string &path);
    // The next block of the open file (count 0, address -1 with none open).
    ImageBlock Read(int limit);
    bool MoreData() const { return file_ && address_ != kAddressEnd; }
    // 0, or -1 with no file open.
    int Close();
    // Appends a read-back image of bytes and closes the file.
    int WriteImage(int address, const uint8_t *bytes, int count);
    bool IsOpen() const { return file_ != nullptr; }

private:
    TextFile() = default;
    ~TextFile();
    // One line of at most kMaxLineLength characters; false at end of file.
    bool ReadLine(char (&line)[kMaxLineLength + 1], int &length);

    std::FILE *file_ = nullptr;
    int address_ = kAddressEnd;
};

// The read-back text of count bytes from address: "@%05X", 16 bytes a line
// separated by single spaces, "q", CR LF line ends.
std::string ReadBackText(int address, const uint8_t *bytes, int count);

}  // namespace qbx::firmware
