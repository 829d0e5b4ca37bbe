// Draining the library's ADC and capture queues while the adapter streams.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qbx::tool {

struct StreamCalls {
    // qbxADC_GetData or qbxDigital_GetData: up to n words into buffer.
    std::function<int(int n, unsigned short *buffer)> take;
    // qbxADC_GetStatus or qbxDigital_GetStatus.
    std::function<int(unsigned char *status)> status;
    // qbxQueue_Wait on the stream's queue: until it holds data, at most
    // timeoutMs.
    std::function<int(int timeoutMs)> wait;
};

// Takes words until `expected` arrived, or the status says the stream ended
// and the queue is empty, or timeoutMs passed without a word. Each batch is
// handed to sink as values (low byte first on the wire, whatever the host).
// Returns the number of words taken.
long DrainStream(const StreamCalls &calls, long expected, long timeoutMs,
                 const std::function<void(const std::vector<uint16_t> &)> &sink);

}  // namespace qbx::tool
