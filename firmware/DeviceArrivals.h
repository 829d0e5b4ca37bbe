// Arrivals and removals of devices as the platform's hot-plug monitor reports
// them, for the loader dialog's waits for the loader and for the restarted
// adapter: a wait wakes when the bus changes, not on a timer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "platform/Mutex.h"

namespace qbx::firmware {

class DeviceArrivals {
public:
    DeviceArrivals();
    ~DeviceArrivals();
    DeviceArrivals(const DeviceArrivals &) = delete;
    DeviceArrivals &operator=(const DeviceArrivals &) = delete;

    // False when no backend can report arrivals (the caller looks instead).
    bool Watching() const { return subscription_ != 0; }
    // The number of changes so far; take it before looking at the bus.
    uint64_t Changes() const;
    // Waits until there were more than seen changes, at most limit.
    void WaitChange(uint64_t seen, std::chrono::milliseconds limit);

private:
    mutable platform::Mutex mutex_;
    std::condition_variable changed_;
    uint64_t changes_ GUARDED_BY(mutex_) = 0;
    int subscription_ = 0;
};

}  // namespace qbx::firmware
