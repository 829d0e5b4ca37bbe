#include "firmware/TextImage.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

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

bool ParseAddress(std::string_view text, int &address, bool *digits) {
    address = 0;
    if (digits) {
        *digits = false;
    }
    size_t at = 0;
    auto digitAt = [&](size_t i) { return i < text.size() && HexDigit(text[i]) >= 0; };
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') && digitAt(at + 2)) {
        at += 2;
    }
    unsigned long long value = 0;
    int count = 0;
    for (; digitAt(at); ++at, ++count) {
        value = value * 16 + static_cast<unsigned int>(HexDigit(text[at]));
        if (value > static_cast<unsigned long long>(INT_MAX)) {
            return false;
        }
    }
    if (count == 0) {
        return true;  // no address: 0, as "%x" leaves it
    }
    if (digits) {
        *digits = true;
    }
    if (negative && value != 0) {
        return false;
    }
    address = static_cast<int>(value);
    return true;
}

// ---- In memory --------------------------------------------------------------

namespace {

constexpr const char *kPastLastAddress = "a byte past 7FFFFFFF";

void TraceRejected(std::string_view address) {
    QBX_TRACE("Text image: address %.16s cannot be held; the image ends there",
              std::string(address.substr(0, 16)).c_str());
}

// The text after the first character of a line (empty for an empty line).
std::string_view AfterFirst(std::string_view line) { return line.empty() ? line : line.substr(1); }

bool IsTerminator(std::string_view line) { return line[0] == 'q' || line[0] == 'Q'; }

// The pair at column of line ("%2x", bounded by the line); false (value 0)
// when it is not hexadecimal.
bool PairAt(std::string_view line, int column, uint8_t &value) {
    return ScanPair(line.data() + column, line.data() + line.size(), value);
}

}  // namespace

TextLines::TextLines(std::string_view text) : text_(text.substr(0, text.find('\0'))) {
    next_ = text_.find('\n');
    if (next_ == std::string_view::npos) {
        next_ = text_.size();
    }
}

bool TextLines::Next(std::string_view &line) {
    while (next_ < text_.size() && text_[next_] == '\n') {
        ++next_;
    }
    if (next_ >= text_.size()) {
        return false;
    }
    size_t end = text_.find('\n', next_);
    if (end == std::string_view::npos) {
        end = text_.size();
    }
    line = text_.substr(next_, end - next_);
    next_ = end;
    ++number_;
    return true;
}

int PairCount(std::string_view line) {
    // 3k < length - 2 holds for k < length / 3.
    return static_cast<int>(line.size() / 3);
}

TextCursor::TextCursor(std::string_view text) : lines_(text) {
    if (lines_.Empty()) {
        ended_ = true;
        return;
    }
    // The address is read from the first line only, after its first character.
    std::string_view first = AfterFirst(lines_.First());
    if (!ParseAddress(first, address_)) {
        Reject(first);
    }
}

void TextCursor::Reject(std::string_view address) {
    TraceRejected(address);
    ended_ = true;
    inLine_ = false;
}

ImageBlock TextCursor::Next(int limit) {
    ImageBlock block{};
    block.address = address_;
    if (ended_) {
        return block;
    }
    for (;;) {
        if (!inLine_) {
            if (!lines_.Next(line_)) {
                ended_ = true;
                break;
            }
            if (line_[0] == '@') {
                if (!ParseAddress(AfterFirst(line_), address_)) {
                    Reject(AfterFirst(line_));
                }
                break;
            }
            if (IsTerminator(line_)) {
                ended_ = true;
                break;
            }
            inLine_ = true;
            column_ = 0;
        }
        int pairs = PairCount(line_);
        for (; column_ < 3 * pairs; column_ += 3) {
            if (block.count == kImageCapacity) {
                return block;  // the line goes on in the next block
            }
            if (address_ == INT_MAX) {
                Reject(kPastLastAddress);
                return block;
            }
            PairAt(line_, column_, block.bytes[block.count++]);
            ++address_;
        }
        inLine_ = false;
        if (block.count >= limit) {
            break;
        }
    }
    return block;
}

ImageRead ReadImageText(std::string_view text) {
    ImageRead read;
    TextLines lines(text);
    if (lines.Empty()) {
        return read;
    }
    auto fault = [&](TextFault kind) {
        if (read.fault == TextFault::None) {
            read.fault = kind;
            read.faultLine = lines.Number();
        }
    };
    std::vector<ImageSegment> &segments = read.image.segments;
    // The address is read from the first line only, after its first character.
    read.addressFirst = lines.First().size() > 0 && lines.First()[0] == '@';
    int address = 0;
    std::string_view first = AfterFirst(lines.First());
    if (!ParseAddress(first, address, &read.firstHasDigits)) {
        TraceRejected(first);
        fault(TextFault::OutOfRange);
        return read;
    }
    segments.push_back({static_cast<uint32_t>(address), {}, {}});
    std::string_view line;
    while (lines.Next(line)) {
        if (line[0] == '@') {
            bool digits = false;
            if (!ParseAddress(AfterFirst(line), address, &digits)) {
                TraceRejected(AfterFirst(line));
                fault(TextFault::OutOfRange);
                return read;
            }
            if (!digits) {
                fault(TextFault::NoAddress);
            }
            segments.push_back({static_cast<uint32_t>(address), {}, {}});
            continue;
        }
        if (IsTerminator(line)) {
            read.terminated = true;
            break;
        }
        ImageSegment &segment = segments.back();
        int pairs = PairCount(line);
        bool ended = false;
        for (int column = 0; column < 3 * pairs; column += 3) {
            if (address == INT_MAX) {
                TraceRejected(kPastLastAddress);
                fault(TextFault::OutOfRange);
                ended = true;
                break;
            }
            uint8_t value = 0;
            if (!PairAt(line, column, value)) {
                fault(TextFault::NotHex);
            }
            segment.bytes.push_back(value);
            ++address;
        }
        if (segment.bytes.size() > (segment.lineEnds.empty() ? 0u : segment.lineEnds.back())) {
            segment.lineEnds.push_back(static_cast<uint32_t>(segment.bytes.size()));
        }
        if (ended) {
            break;
        }
        // A digit after the last pair taken: a byte the column rule drops.
        for (char c : line.substr(static_cast<size_t>(3 * pairs))) {
            if (HexDigit(c) >= 0) {
                fault(TextFault::DroppedByte);
                break;
            }
        }
    }
    return read;
}

std::vector<ImageSegment> CutIntoBlocks(std::string_view text, int limit) {
    ImageRead read = ReadImageText(text);
    std::vector<ImageSegment> blocks;
    for (const ImageSpan &block : read.image.Blocks(limit)) {
        blocks.push_back({block.address, {block.bytes.begin(), block.bytes.end()}, {}});
    }
    return blocks;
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
        if (!ReadLine(line, length) || !ParseAddress(std::string_view(line).substr(1), address_)) {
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
                TraceRejected(line + 1);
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
