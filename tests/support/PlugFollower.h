// Plug changes of emulated adapters carried onto a bus of the test's own (the
// fake hidraw bus, a configfs USB gadget). An adapter calls its plug listeners
// with itself locked, so the change cannot be made there: the follower queues
// each event and makes the change on a thread of its own, in the order the
// adapters made them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "virtual/UsbDevice.h"

namespace qbx::test {

class PlugFollower {
public:
    // Makes one change on the bus; called on the follower's thread.
    using Apply = std::function<void(const virt::PlugEvent &)>;

    PlugFollower();
    ~PlugFollower();  // Stop()
    PlugFollower(const PlugFollower &) = delete;
    PlugFollower &operator=(const PlugFollower &) = delete;

    // Each arrival and removal of device from now on is handed to apply.
    void Follow(std::shared_ptr<virt::UsbDevice> device, Apply apply);
    // Returns once every change so far has been made (at once after Stop).
    void Settle();
    // Stops listening to every device and ends the thread; a change not made
    // yet is dropped. The caller then owns its bus alone.
    void Stop();

private:
    struct Followed {
        std::shared_ptr<virt::UsbDevice> device;
        int listener = 0;
        Apply apply;
    };
    void Run();

    std::mutex mutex_;  // the fields below
    std::condition_variable changed_;
    std::condition_variable settled_;
    std::vector<std::unique_ptr<Followed>> followed_;
    std::deque<std::pair<const Apply *, virt::PlugEvent>> changes_;
    bool making_ = false;  // a change is being made
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qbx::test
