#include "firmware/ImageSegment.h"

namespace qbx::firmware {

size_t MemoryImage::ByteCount() const {
    size_t count = 0;
    for (const ImageSegment &segment : segments) {
        count += segment.bytes.size();
    }
    return count;
}

std::vector<ImageSpan> MemoryImage::Blocks(int limit, size_t capacity) const {
    std::vector<ImageSpan> blocks;
    if (capacity == 0) {
        return blocks;
    }
    for (const ImageSegment &segment : segments) {
        size_t start = 0;  // the first byte of the block being cut
        auto cut = [&](size_t end) {
            if (end > start) {
                blocks.push_back({segment.address + static_cast<uint32_t>(start),
                                  std::span<const uint8_t>(segment.bytes.data() + start, end - start)});
            }
            start = end;
        };
        for (uint32_t lineEnd : segment.lineEnds) {
            while (lineEnd - start > capacity) {
                cut(start + capacity);  // full: the line goes on in the next block
            }
            if (static_cast<long long>(lineEnd - start) >= limit) {
                cut(lineEnd);
            }
        }
        cut(segment.bytes.size());
    }
    return blocks;
}

ImageSegment FirstBlock(const MemoryImage &image, int limit) {
    std::vector<ImageSpan> blocks = image.Blocks(limit);
    if (blocks.empty()) {
        return {};
    }
    return {blocks.front().address, {blocks.front().bytes.begin(), blocks.front().bytes.end()}, {}};
}

}  // namespace qbx::firmware
