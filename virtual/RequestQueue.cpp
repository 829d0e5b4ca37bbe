/*
 * Models a firmware's backlog by finish times alone: Take chains each request behind the last one,
 * and RoomAt drops those finished before it judges the room.
 */
#include "virtual/RequestQueue.h"

#include <algorithm>

namespace qbx::virt {

Clock::time_point RequestQueue::Take(Clock::time_point at, std::chrono::microseconds work) {
    Clock::time_point start = done_.empty() ? at : std::max(at, done_.back());
    Clock::time_point end = start + work;
    done_.push_back(end);
    return end;
}

Clock::time_point RequestQueue::RoomAt(Clock::time_point now, int incoming) {
    while (!done_.empty() && done_.front() <= now) {
        done_.pop_front();
    }
    int held = static_cast<int>(done_.size()) + incoming;
    if (held < depth_) {
        return now;
    }
    // Room comes when held - depth + 1 of the requests held are done.
    auto index = static_cast<size_t>(held - depth_);
    // Depth 2 with two held and one incoming gives index 1, the second finish.
    return index < done_.size() ? done_[index] : Clock::time_point::max();
}

}  // namespace qbx::virt
