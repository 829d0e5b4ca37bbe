// A memory image as address-and-bytes segments, and the blocks a loader
// writes or checks cut from them. The segments are read once from an image
// text (firmware/TextImage.h); the steps of an update work on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace qbx::firmware {

// One contiguous piece of a memory image: the bytes from address on. As
// read from a text, one run (an address line and the data lines after it);
// lineEnds holds the byte count after each of its data lines, so that blocks
// are cut where the text's reader cuts them. Also a password, or a piece a
// test's stand-in loader takes.
struct ImageSegment {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> lineEnds;
};

// A block of a segment, without a copy of its bytes.
struct ImageSpan {
    uint32_t address = 0;
    std::span<const uint8_t> bytes;
};

// The segments in the order of the text; a run without bytes (an address
// line followed by another one) is kept, as the segment erase counts it.
struct MemoryImage {
    std::vector<ImageSegment> segments;

    bool Empty() const { return ByteCount() == 0; }
    size_t ByteCount() const;
    // The blocks the memory reader cuts: a block ends with its run, once it
    // holds limit bytes or more after a data line, or when it holds capacity
    // bytes and its line goes on (the rest starts the next block). Runs
    // without bytes give no block.
    std::vector<ImageSpan> Blocks(int limit, size_t capacity = std::numeric_limits<size_t>::max()) const;
};

// The first block at limit as a segment of its own (empty when the image
// holds no bytes).
ImageSegment FirstBlock(const MemoryImage &image, int limit);

}  // namespace qbx::firmware
