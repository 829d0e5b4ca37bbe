// The requests a firmware holds: it carries them out one after another, each
// taking the time its bus or flash work needs, and holds at most a few at
// once. While it is full its OUT endpoint takes no report (the host's write
// waits), as a device that NAKs does.
#pragma once

#include <chrono>
#include <deque>

#include "virtual/FirmwareBehaviour.h"

namespace qbx::virt {

class RequestQueue {
public:
    // depth: requests held at once, the one being carried out included (at
    // least 1).
    explicit RequestQueue(int depth = 1) { SetDepth(depth); }

    void SetDepth(int depth) { depth_ = depth < 1 ? 1 : depth; }
    int Depth() const { return depth_; }

    // A request taken at at that keeps the firmware busy for work: it starts
    // when the requests before it are done; returns when it is done.
    Clock::time_point Take(Clock::time_point at, std::chrono::microseconds work);

    // When the firmware can take another report, incoming reports being on
    // their way to it already: now when it has room, the time a request
    // before them is done, or Clock::time_point::max() when only the
    // delivery of an incoming one makes room.
    Clock::time_point RoomAt(Clock::time_point now, int incoming);

    // Forgets every request (the device left the bus).
    void Clear() { done_.clear(); }

private:
    int depth_ = 1;
    std::deque<Clock::time_point> done_;  // ascending: carried out in order
};

}  // namespace qbx::virt
