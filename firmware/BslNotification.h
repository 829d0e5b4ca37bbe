// The loader's device-arrival registration: HID arrivals and removals posted
// to the client's notification descriptor as device-change records, or, for
// a window of a system that sends device changes itself, the system's own
// registration of that window.
#pragma once

#include <cstdint>

#include "platform/Mutex.h"
#include "platform/Notify.h"

namespace qbx::firmware {

// The record: message 0x0219 (device change), wParam 0x8000 for an arrival
// or 0x8004 for a removal, lParam the device's vendor ID << 16 | product ID.
inline constexpr uint32_t kDeviceChangeMessage = 0x0219;
inline constexpr int32_t kDeviceArrival = 0x8000;
inline constexpr int32_t kDeviceRemoveComplete = 0x8004;
// Registration and unregistration failures.
inline constexpr int kNotificationFailed = 6;

class BslNotification {
public:
    static BslNotification &Instance();

    // 0, or kNotificationFailed when window is no open descriptor or the
    // platform cannot watch devices. A second registration replaces the first.
    int Register(platform::Window window);
    // 0, or kNotificationFailed when nothing is registered. No record is
    // written once this returns, so the client may close its descriptor.
    int Unregister();

private:
    void Drop() REQUIRES(mutex_);

    platform::Mutex mutex_;
    int subscription_ GUARDED_BY(mutex_) = 0;
    uintptr_t registration_ GUARDED_BY(mutex_) = 0;
};

}  // namespace qbx::firmware
