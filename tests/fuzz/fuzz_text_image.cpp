// Text images: whatever the text, the readers end, never fill a block past
// its bytes, the block reader and the whole-text read cut the same blocks,
// and a read-back image written by the library reads back as the
// bytes it was made of.
//
// Input: a byte for the block limit, then the text (also taken as the bytes
// of a read-back image).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "firmware/TextImage.h"

using namespace qbx;

namespace {

int Limit(uint8_t pick) {
    static const int limits[] = {0, 1, 32, 48, 240, 5000, 10224, 10240, 20000, -5};
    return limits[pick % (sizeof limits / sizeof limits[0])];
}

void Check(const ImageBlock &block) {
    if (block.count < 0 || block.count > firmware::kImageCapacity) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::PrivateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    int limit = Limit(data[0]);
    std::string text = fuzz::Text(data + 1, size - 1);

    // In memory: every call takes at least a line or a pair, and the blocks
    // are those the text read whole into segments is cut into.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    firmware::TextCursor cursor(copy.data());
    firmware::MemoryImage image = firmware::ReadImageText(copy.data()).image;
    std::vector<firmware::ImageSpan> blocks = image.Blocks(limit, firmware::kImageCapacity);
    size_t next = 0;
    for (size_t calls = 0; !cursor.AtEnd(); ++calls) {
        if (calls > text.size() + 2) {
            std::abort();
        }
        ImageBlock block = cursor.Next(limit);
        Check(block);
        if (block.count == 0) {
            continue;
        }
        if (next == blocks.size() || blocks[next].address != static_cast<uint32_t>(block.address) ||
            blocks[next].bytes.size() != static_cast<size_t>(block.count) ||
            std::memcmp(blocks[next].bytes.data(), block.bytes, blocks[next].bytes.size()) != 0) {
            std::abort();
        }
        ++next;
    }
    if (next != blocks.size()) {
        std::abort();
    }
    Check(firmware::TextCursor(copy.data()).Next(limit));

    // From a file: every call takes at least a line.
    std::string path = fuzz::PrivateHome() + "/image.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    firmware::TextFile &file = firmware::TextFile::Instance();
    if (file.OpenForRead(path) == 0) {
        for (size_t calls = 0; file.MoreData(); ++calls) {
            if (calls > text.size() + 2) {
                std::abort();
            }
            Check(file.Read(limit));
        }
        file.Close();
    }

    // A read-back image of the input's bytes reads back as those bytes.
    int count = static_cast<int>(text.size() < 10240 ? text.size() : 10240);
    int address = data[0] * 0x101;
    std::string back = firmware::ReadBackText(address, reinterpret_cast<const uint8_t *>(text.data()), count);
    std::vector<char> backCopy(back.begin(), back.end());
    backCopy.push_back(0);
    ImageBlock block = firmware::TextCursor(backCopy.data()).Next(10240);
    if (block.address != address || block.count != count || std::memcmp(block.bytes, text.data(), count) != 0) {
        std::abort();
    }
    return 0;
}
