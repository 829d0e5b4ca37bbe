// One contiguous piece of a memory image: the bytes from address on. The
// blocks the update writes and verifies, the password, the pieces a test's
// stand-in loader takes.
#pragma once

#include <cstdint>
#include <vector>

namespace qbx::firmware {

struct ImageSegment {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};

}  // namespace qbx::firmware
