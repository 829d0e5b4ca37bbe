// Fixed-capacity byte ring: the excess of an append is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qbx::link {

class ByteRing {
public:
    ByteRing() = default;
    explicit ByteRing(size_t capacity) { Allocate(capacity); }

    void Allocate(size_t capacity);
    void Reset();
    // Stores min(n, room) bytes; returns the number stored.
    size_t Append(const uint8_t *data, size_t n);
    // Removes up to n bytes in arrival order into buffer; returns their number.
    size_t Take(uint8_t *buffer, size_t n);
    size_t Count() const { return count_; }
    size_t Capacity() const { return storage_.size(); }

private:
    std::vector<uint8_t> storage_;
    size_t count_ = 0;
    size_t writePos_ = 0;
    size_t readPos_ = 0;
};

}  // namespace qbx::link
