// The callbacks the library made, each with the thread it came on, for
// suites that register event handlers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qbx::test {

struct Event {
    int channel;
    int value;
    std::thread::id thread;
};

class EventLog {
public:
    // Generous: events take microseconds here.
    static constexpr std::chrono::milliseconds kLimit{5000};

    void Add(int channel, int value);
    std::vector<Event> Events();
    void Clear();
    // Waits until at least n events came; false when the limit passed first.
    bool WaitForCount(size_t n, std::chrono::milliseconds limit = kLimit);
    // Waits until an event satisfies match; returns the first that does.
    std::optional<Event> WaitFor(const std::function<bool(const Event &)> &match,
                                 std::chrono::milliseconds limit = kLimit);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace qbx::test
