#include "firmware/ImageText.h"

#include <cctype>
#include <cstdio>

namespace qbx::firmware {
namespace {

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

// "%x" of the text: blanks, an optional 0x, hexadecimal digits; anything
// after them is ignored. False when there are no digits.
bool ParseHexNumber(std::string_view text, uint32_t &value) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
        HexDigit(text[i + 2]) >= 0) {
        i += 2;
    }
    value = 0;
    size_t digits = 0;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i, ++digits) {
        value = value << 4 | static_cast<uint32_t>(HexDigit(text[i]));
    }
    return digits > 0;
}

// Walks the data bytes of an image by the in-memory reader's rules, calling
// byte(address, pairText) for each pair and address(newAddress) for each
// address line after the first. Stops at the terminator.
template <class OnByte, class OnAddress>
void WalkBytes(std::string_view text, OnByte byte, OnAddress address) {
    ImageLines lines(text);
    ImageLine line;
    if (!lines.Next(line)) {
        return;
    }
    uint32_t running = 0;
    ParseHexNumber(line.content.substr(line.content.empty() ? 0 : 1), running);
    while (lines.Next(line)) {
        if (line.kind == ImageLine::End) {
            return;
        }
        if (line.kind == ImageLine::Address) {
            running = line.address;
            address(running);
            continue;
        }
        int pairs = MemoryPairCount(line);
        for (int k = 0; k < pairs; ++k) {
            byte(running++, line.content.substr(static_cast<size_t>(3 * k), 2));
        }
    }
}

}  // namespace

bool ImageLines::Next(ImageLine &line) {
    while (at_ < text_.size() && text_[at_] == '\n') {
        ++at_;
    }
    if (at_ >= text_.size()) {
        return false;
    }
    size_t end = text_.find('\n', at_);
    line = ImageLine{};
    line.endsWithLf = end != std::string_view::npos;
    if (!line.endsWithLf) {
        end = text_.size();
    }
    line.content = text_.substr(at_, end - at_);
    at_ = end;
    char first = line.content[0];
    if (first == '@') {
        line.kind = ImageLine::Address;
        ParseHexNumber(line.content.substr(1), line.address);
    } else if (first == 'q' || first == 'Q') {
        line.kind = ImageLine::End;
    }
    return true;
}

int MemoryPairCount(const ImageLine &line) {
    int length = static_cast<int>(line.content.size());
    int pairs = 0;
    for (int column = 0; column < length - 2; column += 3) {
        ++pairs;
    }
    return pairs;
}

bool ParseHexPair(std::string_view pair, uint8_t &value) {
    value = 0;
    if (pair.size() < 2 || HexDigit(pair[0]) < 0 || HexDigit(pair[1]) < 0) {
        return false;
    }
    value = static_cast<uint8_t>(HexDigit(pair[0]) << 4 | HexDigit(pair[1]));
    return true;
}

std::vector<ImageChunk> CutIntoBlocks(std::string_view text, int limit) {
    std::vector<ImageChunk> blocks;
    ImageLines lines(text);
    ImageLine line;
    if (!lines.Next(line)) {
        return blocks;
    }
    uint32_t running = 0;
    ParseHexNumber(line.content.substr(1), running);
    ImageChunk current{running, {}};
    auto finish = [&](uint32_t next) {
        if (!current.bytes.empty()) {
            blocks.push_back(std::move(current));
        }
        current = ImageChunk{next, {}};
    };
    while (lines.Next(line)) {
        if (line.kind == ImageLine::End) {
            break;
        }
        if (line.kind == ImageLine::Address) {
            running = line.address;
            finish(running);
            continue;
        }
        int pairs = MemoryPairCount(line);
        for (int k = 0; k < pairs; ++k) {
            uint8_t value = 0;
            ParseHexPair(line.content.substr(static_cast<size_t>(3 * k), 2), value);
            current.bytes.push_back(value);
            ++running;
        }
        if (static_cast<int>(current.bytes.size()) >= limit) {
            finish(running);
        }
    }
    finish(running);
    return blocks;
}

std::string ExtractResetVector(std::string_view text) {
    std::string vector = kResetVectorTemplate;
    // The data line of the template holds the pairs at columns 7 and 10.
    constexpr size_t kLowPair = 7;
    constexpr size_t kHighPair = 10;
    ImageLines lines(text);
    ImageLine line;
    uint32_t running = 0;
    while (lines.Next(line)) {
        if (line.kind == ImageLine::End) {
            break;
        }
        if (line.kind == ImageLine::Address) {
            running = line.address;
            continue;
        }
        // This rule counts the LF as part of the line.
        int length = static_cast<int>(line.content.size()) + (line.endsWithLf ? 1 : 0);
        for (int column = 0; column < length - 2; column += 3, ++running) {
            std::string_view pair = line.content.substr(static_cast<size_t>(column), 2);
            if (pair.size() < 2) {
                continue;
            }
            if (running == 0xFFFE) {
                vector.replace(kLowPair, 2, pair);
            } else if (running == 0xFFFF) {
                vector.replace(kHighPair, 2, pair);
            }
        }
    }
    return vector;
}

std::string WithoutResetVector(std::string_view text) {
    std::string copy(text);
    ImageLines lines(text);
    ImageLine line;
    uint32_t running = 0;
    bool first = true;
    while (lines.Next(line)) {
        if (first) {
            first = false;
            ParseHexNumber(line.content.substr(1), running);
            continue;
        }
        if (line.kind == ImageLine::End) {
            break;
        }
        if (line.kind == ImageLine::Address) {
            running = line.address;
            continue;
        }
        size_t offset = static_cast<size_t>(line.content.data() - text.data());
        int pairs = MemoryPairCount(line);
        for (int k = 0; k < pairs; ++k, ++running) {
            if (running == 0xFFFE || running == 0xFFFF) {
                copy.replace(offset + static_cast<size_t>(3 * k), 2, "FF");
            }
        }
    }
    return copy;
}

std::string CheckFirmwareImage(std::string_view text) {
    ImageLines lines(text);
    ImageLine line;
    if (!lines.Next(line) || line.kind != ImageLine::Address) {
        return "the image does not begin with an address line";
    }
    uint32_t first = 0;
    if (!ParseHexNumber(line.content.substr(1), first)) {
        return "the first address line holds no address";
    }
    int lineNumber = 1;
    bool terminated = false;
    while (lines.Next(line)) {
        ++lineNumber;
        if (line.kind == ImageLine::End) {
            terminated = true;
            break;
        }
        uint32_t ignored = 0;
        if (line.kind == ImageLine::Address && !ParseHexNumber(line.content.substr(1), ignored)) {
            return "line " + std::to_string(lineNumber) + " is an address line without an address";
        }
        if (line.kind == ImageLine::Data) {
            int pairs = MemoryPairCount(line);
            for (int k = 0; k < pairs; ++k) {
                uint8_t value = 0;
                if (!ParseHexPair(line.content.substr(static_cast<size_t>(3 * k), 2), value)) {
                    return "line " + std::to_string(lineNumber) + " holds a byte that is not hexadecimal";
                }
            }
        }
    }
    if (!terminated) {
        return "the image has no terminator line";
    }
    size_t bytes = 0;
    bool low = false;
    bool high = false;
    std::string outside;
    WalkBytes(
        text,
        [&](uint32_t address, std::string_view) {
            ++bytes;
            low |= address == 0xFFFE;
            high |= address == 0xFFFF;
            if ((address < kFlashStart || address >= kFlashEnd) && outside.empty()) {
                char text[96];
                std::snprintf(text, sizeof text, "the image writes address 0x%X, outside the flash (0x%X to 0x%X)",
                              address, kFlashStart, kFlashEnd - 1);
                outside = text;
            }
        },
        [](uint32_t) {});
    if (bytes == 0) {
        return "the image holds no data";
    }
    if (!outside.empty()) {
        return outside;
    }
    if (!low || !high) {
        return "the image has no reset vector (bytes at 0xFFFE and 0xFFFF)";
    }
    return "";
}

}  // namespace qbx::firmware
