/*
 * Collects events under one mutex and wakes waiters after each addition, so that one thread can
 * block until callbacks on other threads have arrived.
 */
#include "support/EventLog.h"

namespace qbx::test {

void EventLog::Add(int channel, int value) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({channel, value, std::this_thread::get_id()});
    }
    // Notified after the lock is released, so that a woken waiter need not block on the mutex
    // again.
    changed_.notify_all();
}

std::vector<Event> EventLog::Events() {
    std::lock_guard lock(mutex_);
    return events_;
}

void EventLog::Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

bool EventLog::WaitForCount(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
}

std::optional<Event> EventLog::WaitFor(const std::function<bool(const Event &)> &match,
                                       std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<Event> found;
    // match runs with the mutex held, so it must not call back into this log.
    changed_.wait_for(lock, limit, [&] {
        for (const Event &event : events_) {
            if (match(event)) {
                found = event;
                return true;
            }
        }
        return false;
    });
    return found;
}

}  // namespace qbx::test
