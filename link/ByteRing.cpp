#include "link/ByteRing.h"

#include <algorithm>
#include <cstring>

namespace qbx::link {

void ByteRing::Allocate(size_t capacity) {
    storage_.assign(capacity, 0);
    Reset();
}

void ByteRing::Reset() {
    count_ = 0;
    writePos_ = 0;
    readPos_ = 0;
}

size_t ByteRing::Append(const uint8_t *data, size_t n) {
    size_t capacity = storage_.size();
    size_t stored = std::min(n, capacity - count_);
    size_t first = std::min(stored, capacity - writePos_);
    std::memcpy(storage_.data() + writePos_, data, first);
    std::memcpy(storage_.data(), data + first, stored - first);
    if (capacity) {
        writePos_ = (writePos_ + stored) % capacity;
    }
    count_ += stored;
    return stored;
}

size_t ByteRing::Take(uint8_t *buffer, size_t n) {
    size_t capacity = storage_.size();
    size_t taken = std::min(n, count_);
    size_t first = std::min(taken, capacity - readPos_);
    std::memcpy(buffer, storage_.data() + readPos_, first);
    std::memcpy(buffer + first, storage_.data(), taken - first);
    if (capacity) {
        readPos_ = (readPos_ + taken) % capacity;
    }
    count_ -= taken;
    return taken;
}

}  // namespace qbx::link
