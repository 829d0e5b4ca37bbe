#include "firmware/DeviceArrivals.h"

#include "link/HidBackends.h"
#include "platform/Mutex.h"

namespace qbx::firmware {

DeviceArrivals::DeviceArrivals() {
    subscription_ = link::LibraryHotPlugMonitor().Subscribe([this](const platform::HotPlugEvent &) {
        platform::MutexLock lock(mutex_);
        ++changes_;
        changed_.notify_all();
    });
}

DeviceArrivals::~DeviceArrivals() {
    if (subscription_) {
        link::LibraryHotPlugMonitor().Unsubscribe(subscription_);
    }
}

uint64_t DeviceArrivals::Changes() const {
    platform::MutexLock lock(mutex_);
    return changes_;
}

void DeviceArrivals::WaitChange(uint64_t seen, std::chrono::milliseconds limit) {
    platform::MutexLock lock(mutex_);
    changed_.wait_for(lock.Native(), limit, [&]() REQUIRES(mutex_) { return changes_ > seen; });
}

}  // namespace qbx::firmware
