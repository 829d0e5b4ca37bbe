#include "firmware/DeviceArrivals.h"

#include "platform/HotPlugMonitor.h"

namespace qbx::firmware {

DeviceArrivals::DeviceArrivals() {
    subscription_ = platform::HotPlugMonitor::Instance().Subscribe([this](const platform::HotPlugEvent &) {
        std::lock_guard lock(mutex_);
        ++changes_;
        changed_.notify_all();
    });
}

DeviceArrivals::~DeviceArrivals() {
    if (subscription_) {
        platform::HotPlugMonitor::Instance().Unsubscribe(subscription_);
    }
}

uint64_t DeviceArrivals::Changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void DeviceArrivals::WaitChange(uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return changes_ > seen; });
}

}  // namespace qbx::firmware
