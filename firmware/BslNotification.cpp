#include "firmware/BslNotification.h"

#include "link/HidBackends.h"
#include "platform/Mutex.h"

namespace qbx::firmware {

BslNotification &BslNotification::Instance() {
    static BslNotification notification;
    return notification;
}

int BslNotification::Register(platform::Window window) {
    if (!platform::IsOpenWindow(window)) {
        return kNotificationFailed;
    }
    platform::MutexLock lock(mutex_);
    Drop();
    if (platform::SystemSendsDeviceChanges()) {
        // The system's messages carry the device's record; one of ours under
        // the same message number would not.
        registration_ = platform::RegisterDeviceChanges(window);
        return registration_ ? 0 : kNotificationFailed;
    }
    // Written on the monitor's thread, never waiting for the client.
    subscription_ = link::LibraryHotPlugMonitor().Subscribe([window](const platform::HotPlugEvent &event) {
        auto ids = static_cast<uint32_t>(event.device.vendorId) << 16 | event.device.productId;
        platform::PostNotification(window, kDeviceChangeMessage,
                                   event.connected ? kDeviceArrival : kDeviceRemoveComplete,
                                   static_cast<int32_t>(ids));
    });
    return subscription_ ? 0 : kNotificationFailed;
}

int BslNotification::Unregister() {
    platform::MutexLock lock(mutex_);
    if (!subscription_ && !registration_) {
        return kNotificationFailed;
    }
    Drop();
    return 0;
}

void BslNotification::Drop() {
    if (subscription_) {
        link::LibraryHotPlugMonitor().Unsubscribe(subscription_);
        subscription_ = 0;
    }
    if (registration_) {
        platform::UnregisterDeviceChanges(registration_);
        registration_ = 0;
    }
}

}  // namespace qbx::firmware
