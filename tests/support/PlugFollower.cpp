#include "support/PlugFollower.h"

namespace qbx::test {

PlugFollower::PlugFollower() : thread_([this] { Run(); }) {}

PlugFollower::~PlugFollower() { Stop(); }

void PlugFollower::Follow(std::shared_ptr<virt::UsbDevice> device, Apply apply) {
    auto followed = std::make_unique<Followed>();
    followed->device = std::move(device);
    followed->apply = std::move(apply);
    const Apply *target = &followed->apply;
    followed->listener = followed->device->AddPlugListener([this, target](const virt::PlugEvent &event) {
        {
            std::lock_guard lock(mutex_);
            changes_.emplace_back(target, event);
        }
        changed_.notify_all();
    });
    std::lock_guard lock(mutex_);
    followed_.push_back(std::move(followed));
}

void PlugFollower::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !changes_.empty(); });
        if (stopping_) {
            return;
        }
        auto [apply, event] = changes_.front();
        changes_.pop_front();
        making_ = true;
        lock.unlock();
        (*apply)(event);
        lock.lock();
        making_ = false;
        settled_.notify_all();
    }
}

void PlugFollower::Settle() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] { return stopping_ || (changes_.empty() && !making_); });
}

void PlugFollower::Stop() {
    std::vector<std::unique_ptr<Followed>> followed;
    {
        std::lock_guard lock(mutex_);
        followed.swap(followed_);
    }
    // No listener runs once it is removed: nothing is queued after this.
    for (auto &each : followed) {
        each->device->RemovePlugListener(each->listener);
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changes_.clear();
    }
    changed_.notify_all();
    settled_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace qbx::test
