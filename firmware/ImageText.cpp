#include "firmware/ImageText.h"

#include <cctype>
#include <cstdio>

#include "firmware/TextImage.h"

namespace qbx::firmware {
namespace {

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
// byte(address, pairText) for each pair (pairText lies within text),
// address(newAddress) for each address line after the first and
// lineDone(nextAddress) after each data line. Stops at the terminator and
// gives the address after the last byte.
template <class OnByte, class OnAddress, class OnLineDone>
uint32_t WalkBytes(std::string_view text, OnByte byte, OnAddress address, OnLineDone lineDone) {
    ImageLines lines(text);
    ImageLine line;
    if (!lines.Next(line)) {
        return 0;
    }
    uint32_t running = 0;
    ParseHexNumber(line.content.substr(line.content.empty() ? 0 : 1), running);
    while (lines.Next(line)) {
        if (line.kind == ImageLine::End) {
            break;
        }
        if (line.kind == ImageLine::Address) {
            running = line.address;
            address(running);
            continue;
        }
        int pairs = MemoryPairCount(line);
        for (int k = 0; k < pairs; ++k) {
            byte(running++, line.content.substr(static_cast<size_t>(3 * k)));
        }
        lineDone(running);
    }
    return running;
}

// The first address of an image: the text of its first line after the first
// character.
uint32_t FirstAddress(std::string_view text) {
    ImageLines lines(text);
    ImageLine line;
    uint32_t address = 0;
    if (lines.Next(line)) {
        ParseHexNumber(line.content.substr(1), address);
    }
    return address;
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
    return ScanPair(pair.data(), pair.data() + pair.size(), value);
}

std::vector<ImageSegment> CutIntoBlocks(std::string_view text, int limit) {
    std::vector<ImageSegment> blocks;
    ImageSegment current{FirstAddress(text), {}};
    auto finish = [&](uint32_t next) {
        if (!current.bytes.empty()) {
            blocks.push_back(std::move(current));
        }
        current = ImageSegment{next, {}};
    };
    uint32_t end = WalkBytes(
        text,
        [&](uint32_t, std::string_view pair) {
            uint8_t value = 0;
            ParseHexPair(pair, value);
            current.bytes.push_back(value);
        },
        finish,
        [&](uint32_t next) {
            if (static_cast<int>(current.bytes.size()) >= limit) {
                finish(next);
            }
        });
    finish(end);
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
            std::string_view pair = line.content.substr(static_cast<size_t>(column));
            uint8_t value = 0;
            if ((running != 0xFFFE && running != 0xFFFF) || !ParseHexPair(pair, value)) {
                continue;
            }
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", value);
            vector.replace(running == 0xFFFE ? kLowPair : kHighPair, 2, digits);
        }
    }
    return vector;
}

std::string WithoutResetVector(std::string_view text) {
    std::string copy(text);
    WalkBytes(
        text,
        [&](uint32_t address, std::string_view pair) {
            if (address == 0xFFFE || address == 0xFFFF) {
                copy.replace(static_cast<size_t>(pair.data() - text.data()), 2, "FF");
            }
        },
        [](uint32_t) {}, [](uint32_t) {});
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
                if (!ParseHexPair(line.content.substr(static_cast<size_t>(3 * k)), value)) {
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
    std::string twice;
    // The byte each flash address was given, -1 for none yet.
    std::vector<int16_t> written(kFlashEnd, -1);
    WalkBytes(
        text,
        [&](uint32_t address, std::string_view pair) {
            ++bytes;
            low |= address == 0xFFFE;
            high |= address == 0xFFFF;
            if ((address < kFlashStart || address >= kFlashEnd) && outside.empty()) {
                char text[96];
                std::snprintf(text, sizeof text, "the image writes address 0x%X, outside the flash (0x%X to 0x%X)",
                              address, kFlashStart, kFlashEnd - 1);
                outside = text;
                return;
            }
            if (address >= kFlashEnd) {
                return;
            }
            uint8_t value = 0;
            ParseHexPair(pair, value);
            if (written[address] >= 0 && written[address] != value && twice.empty()) {
                char text[96];
                std::snprintf(text, sizeof text, "the image writes address 0x%X twice with different bytes", address);
                twice = text;
            }
            written[address] = value;
        },
        [](uint32_t) {}, [](uint32_t) {});
    if (bytes == 0) {
        return "the image holds no data";
    }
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
