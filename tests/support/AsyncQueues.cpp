/*
 * Each wait hands link::WaitForBuffers a condition on the shared buffers and a deadline five
 * seconds from its own call; the drain takes UART bytes in pieces of up to 1024 until a take
 * returns none.
 */
#include "support/AsyncQueues.h"

#include <chrono>

namespace qbx::test {
namespace {

constexpr std::chrono::seconds kLimit{5};  // generous: packets take microseconds here

std::chrono::steady_clock::time_point Deadline() { return std::chrono::steady_clock::now() + kLimit; }

}  // namespace

void DrainUartQueue() {
    uint8_t scratch[1024];
    while (link::TakeUartData(scratch, sizeof scratch) > 0) {
    }
}

bool WaitForQueued(link::ByteRing link::AsyncBuffers::*queue, size_t n) {
    return link::WaitForBuffers(Deadline(), [&](link::AsyncBuffers &b) { return (b.*queue).Count() >= n; });
}

bool WaitForCount() {
    return link::WaitForBuffers(Deadline(), [](link::AsyncBuffers &b) { return b.counterResult.ready != 0; });
}

}  // namespace qbx::test
