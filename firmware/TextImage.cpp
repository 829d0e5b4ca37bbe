#include "firmware/TextImage.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "diag/Trace.h"
#include "platform/Files.h"

namespace qbx::firmware {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool ScanPair(const char *text, const char *end, uint8_t &value) {
    value = 0;
    const char *at = text;
    auto more = [&] { return (end ? at < end : true) && *at != 0; };
    while (more() && std::isspace(static_cast<unsigned char>(*at))) {
        ++at;  // blanks before the pair are skipped and not counted
    }
    int width = 2;
    bool negative = false;
    if (more() && (*at == '+' || *at == '-')) {
        negative = *at == '-';
        ++at;
        --width;
    }
    unsigned int number = 0;
    int digits = 0;
    for (; width > 0 && more() && HexDigit(*at) >= 0; ++at, --width, ++digits) {
        number = number * 16 + static_cast<unsigned int>(HexDigit(*at));
    }
    if (digits == 0) {
        return false;
    }
    value = static_cast<uint8_t>(negative ? 0u - number : number);
    return true;
}

uint8_t ParsePair(const char *pair) {
    uint8_t value = 0;
    ScanPair(pair, nullptr, value);
    return value;
}

bool ParseAddress(const char *text, int &address) {
    address = 0;
    const char *at = text;
    while (*at && std::isspace(static_cast<unsigned char>(*at))) {
        ++at;
    }
    bool negative = false;
    if (*at == '+' || *at == '-') {
        negative = *at == '-';
        ++at;
    }
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X') && HexDigit(at[2]) >= 0) {
        at += 2;
    }
    unsigned long long value = 0;
    int digits = 0;
    for (; HexDigit(*at) >= 0; ++at, ++digits) {
        value = value * 16 + static_cast<unsigned int>(HexDigit(*at));
        if (value > static_cast<unsigned long long>(INT_MAX)) {
            return false;
        }
    }
    if (digits == 0) {
        return true;  // no address: 0, as "%x" leaves it
    }
    if (negative && value != 0) {
        return false;
    }
    address = static_cast<int>(value);
    return true;
}

// ---- In memory --------------------------------------------------------------

TextCursor::TextCursor(char *text) {
    if (!text || !*text) {
        ended_ = true;
        return;
    }
    char *lineEnd = std::strchr(text, '\n');
    if (!lineEnd) {
        lineEnd = text + std::strlen(text);
    }
    // The address is read from the first line only, after its first character.
    std::string first = lineEnd > text ? std::string(text + 1, lineEnd) : std::string();
    next_ = lineEnd;
    if (!ParseAddress(first.c_str(), address_)) {
        Reject(first.c_str());
    }
}

void TextCursor::Reject(const char *address) {
    QBX_TRACE("Text image: address %.16s cannot be held; the image ends there", address);
    ended_ = true;
    line_ = nullptr;
}

bool TextCursor::NextLine() {
    while (*next_ == '\n') {
        ++next_;
    }
    if (*next_ == 0) {
        return false;
    }
    line_ = next_;
    char *end = std::strchr(line_, '\n');
    if (end) {
        *end = 0;
        next_ = end + 1;
    } else {
        end = line_ + std::strlen(line_);
        next_ = end;
    }
    lineLength_ = static_cast<int>(end - line_);
    column_ = 0;
    return true;
}

ImageBlock TextCursor::Next(int limit) {
    ImageBlock block{};
    block.address = address_;
    if (ended_) {
        return block;
    }
    for (;;) {
        if (!line_) {
            if (!NextLine()) {
                ended_ = true;
                break;
            }
            if (line_[0] == '@') {
                if (!ParseAddress(line_ + 1, address_)) {
                    Reject(line_ + 1);
                }
                line_ = nullptr;
                break;
            }
            if (line_[0] == 'q' || line_[0] == 'Q') {
                ended_ = true;
                line_ = nullptr;
                break;
            }
        }
        // A pair needs its two characters and one after them (a CR counts).
        while (column_ < lineLength_ - 2) {
            if (block.count == kImageCapacity) {
                return block;  // the line goes on in the next block
            }
            if (address_ == INT_MAX) {
                Reject("a byte past 7FFFFFFF");
                return block;
            }
            block.bytes[block.count++] = ParsePair(line_ + column_);
            column_ += 3;
            ++address_;
        }
        line_ = nullptr;
        if (block.count >= limit) {
            break;
        }
    }
    return block;
}

// ---- In a file --------------------------------------------------------------

TextFile &TextFile::Instance() {
    static TextFile file;
    return file;
}

TextFile::~TextFile() {
    if (file_) {
        std::fclose(file_);
    }
}

int TextFile::OpenForRead(const std::string &path) {
    Close();
    // A regular file only (a link to one is followed): a FIFO or a device
    // would block the open or never end.
    file_ = platform::OpenRegularStream(path, "rb", true);
    if (!file_) {
        return -2;
    }
    address_ = kAddressNotRead;
    return 0;
}

bool TextFile::OpenForAppend(const std::string &path) {
    Close();
    file_ = platform::OpenRegularStream(path, "ab", true);
    if (!file_) {
        return false;
    }
    address_ = kAddressNotRead;
    return true;
}

int TextFile::Close() {
    address_ = kAddressEnd;
    if (!file_) {
        return -1;
    }
    int result = std::fclose(file_);
    file_ = nullptr;
    return result;
}

bool TextFile::ReadLine(char (&line)[kMaxLineLength + 1], int &length) {
    if (!std::fgets(line, sizeof line, file_)) {
        return false;
    }
    length = static_cast<int>(std::strlen(line));
    // A line that starts with NUL holds nothing the reader can take: the
    // text ends there (else a file of NULs would be read forever).
    return length > 0;
}

ImageBlock TextFile::Read(int limit) {
    ImageBlock block{};
    block.address = kAddressEnd;
    if (!file_) {
        return block;
    }
    char line[kMaxLineLength + 1];
    int length = 0;
    if (address_ == kAddressNotRead) {
        // The first line must be the image's address line.
        if (!ReadLine(line, length) || !ParseAddress(line + 1, address_)) {
            address_ = kAddressEnd;
        }
    }
    block.address = address_;
    if (address_ == kAddressEnd) {
        return block;
    }
    // A cut line holds at most this many pairs.
    constexpr int kLinePairs = (kMaxLineLength - 3) / 3 + 1;
    for (;;) {
        if (block.count > kImageCapacity - kLinePairs) {
            break;  // the next line might not fit: it starts the next block
        }
        if (!ReadLine(line, length)) {
            address_ = kAddressEnd;
            break;
        }
        if (line[0] == '@') {
            if (!ParseAddress(line + 1, address_)) {
                QBX_TRACE("Text image: address %.16s cannot be held; the image ends there", line + 1);
                address_ = kAddressEnd;
            }
            break;
        }
        if (line[0] == 'q' || line[0] == 'Q') {
            address_ = kAddressEnd;
            break;
        }
        // The line is counted with its line end.
        for (int column = 0; column < length - 3; column += 3) {
            if (address_ == INT_MAX) {
                QBX_TRACE("Text image: a byte past address 7FFFFFFF; the image ends there");
                address_ = kAddressEnd;
                return block;
            }
            block.bytes[block.count++] = ParsePair(line + column);
            ++address_;
        }
        if (block.count >= limit) {
            break;
        }
    }
    return block;
}

std::string ReadBackText(int address, const uint8_t *bytes, int count) {
    std::string text;
    char item[16];
    std::snprintf(item, sizeof item, "@%05X", static_cast<unsigned int>(address));
    text += item;
    for (int i = 0; i < count; ++i) {
        text += i % 16 == 0 ? "\r\n" : " ";
        std::snprintf(item, sizeof item, "%02X", bytes[i]);
        text += item;
    }
    text += "\r\nq\r\n";
    return text;
}

int TextFile::WriteImage(int address, const uint8_t *bytes, int count) {
    if (!file_) {
        return -1;
    }
    std::string text = ReadBackText(address, bytes, count);
    size_t written = std::fwrite(text.data(), 1, text.size(), file_);
    int closed = Close();
    return written == text.size() && closed == 0 ? 0 : -1;
}

}  // namespace qbx::firmware
