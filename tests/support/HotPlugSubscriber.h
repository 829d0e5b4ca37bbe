// A subscriber of the hot-plug monitor that keeps the events it accepts and
// the threads that delivered them, for tests to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/HotPlugMonitor.h"

namespace qbx::test {

class HotPlugSubscriber {
public:
    using Filter = std::function<bool(const platform::HotPlugEvent &)>;
    static constexpr auto kLimit = std::chrono::seconds(5);

    // Keeps the events keep accepts (all when it is empty).
    explicit HotPlugSubscriber(platform::HotPlugMonitor &monitor, Filter keep = {})
        : monitor_(monitor), keep_(std::move(keep)) {
        id_ = monitor.Subscribe([this](const platform::HotPlugEvent &event) {
            if (keep_ && !keep_(event)) {
                return;
            }
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        });
    }
    ~HotPlugSubscriber() { monitor_.Unsubscribe(id_); }
    HotPlugSubscriber(const HotPlugSubscriber &) = delete;
    HotPlugSubscriber &operator=(const HotPlugSubscriber &) = delete;

    int Id() const { return id_; }
    // Waits up to kLimit for an event from index from on that match accepts;
    // returns its index or -1.
    int WaitFor(const std::function<bool(const platform::HotPlugEvent &)> &match, size_t from = 0) {
        std::unique_lock lock(mutex_);
        int found = -1;
        changed_.wait_for(lock, kLimit, [&] {
            for (size_t i = from; i < events_.size(); ++i) {
                if (match(events_[i])) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Waits up to kLimit for n events; returns the events kept so far.
    std::vector<platform::HotPlugEvent> WaitForCount(size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kLimit, [&] { return events_.size() >= n; });
        return events_;
    }
    std::vector<platform::HotPlugEvent> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    platform::HotPlugMonitor &monitor_;
    Filter keep_;
    int id_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::HotPlugEvent> events_;
    std::vector<std::thread::id> threads_;
};

}  // namespace qbx::test
