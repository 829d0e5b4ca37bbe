// ZQ-TXT text images: the readers that cut an image into ImageBlocks (from
// a file, line by line, or from a text in memory) and the writer of a memory
// read-back. One text file is open at a time, process-wide.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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
// The address after an '@' as "%x" reads it (0 when there is none). False
// for an address no reader can hold: negative, or above 0x7FFFFFFF.
bool ParseAddress(const char *text, int &address);

// A text image in memory, read block after block. Lines are split at LF
// (runs of LF count as one) in place, as the loader's tools do, so the
// caller passes a copy. A line too long for the room left in a block goes on
// in the next block at the pair where it stopped.
class TextCursor {
public:
    explicit TextCursor(char *text);
    // The next block: until an address line (its address starts the next
    // block), a terminator line, the end of the text, or count >= limit
    // after a line, or the block is full.
    ImageBlock Next(int limit);
    bool AtEnd() const { return ended_; }

private:
    bool NextLine();
    void Reject(const char *address);

    char *next_ = nullptr;  // start of the line after the current one
    char *line_ = nullptr;  // current data line (null: none pending)
    int lineLength_ = 0;
    int column_ = 0;  // next pair of the current line
    int address_ = 0;
    bool ended_ = false;
};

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
