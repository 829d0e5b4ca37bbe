// The link layer's part of the library context: the asynchronous buffers
// every connection feeds, the devices this process holds open and the
// packet log. Owned by the context, reached through TheLinkState(): the
// receiver thread finds the buffers with one pointer load per report.
#pragma once

#include <atomic>
#include <set>
#include <string>

#include "link/AsyncBuffers.h"
#include "platform/Mutex.h"
#include "platform/StateSlot.h"

namespace qbx::link {

// Paths held open by connections of this library: hidden from listings, as
// an exclusively opened device is.
struct HeldPaths {
    platform::Mutex mutex;  // guards paths
    std::multiset<std::string> paths GUARDED_BY(mutex);
};

struct PacketLogState {
    // One entry at a time, so lines stay whole; guards every field below
    // but logging, which is read without it. Recursive: the first entry
    // traces, and a trace may show the performance warning, whose handler
    // may call the library again.
    platform::RecursiveMutex mutex;
    std::atomic<int> logging{-1};
    bool prepared GUARDED_BY(mutex) = false;
    std::string path GUARDED_BY(mutex);
};

struct LinkState {
    AsyncBuffers buffers;
    HeldPaths held;
    PacketLogState packetLog;
};

inline constinit platform::StateSlot<LinkState> linkState;
inline LinkState &TheLinkState() { return *linkState; }

}  // namespace qbx::link
