// The library-wide receive queues and counter record outlive adapters (the
// fixture empties them between tests): waits on them for arrivals.
#pragma once

#include <cstddef>

#include "link/AsyncBuffers.h"

namespace qbx::test {

// Empties the UART receive queue within a test.
void DrainUartQueue();

// Waits (on the buffers' event, at most 5 s) until the queue holds at least
// n bytes.
bool WaitForQueued(link::ByteRing link::AsyncBuffers::*queue, size_t n);
// Waits the same way until a counter result is ready.
bool WaitForCount();

}  // namespace qbx::test
