#include "firmware/BslNotification.h"

#include "platform/HotPlugMonitor.h"

namespace qbx::firmware {

BslNotification &BslNotification::Instance() {
    static BslNotification notification;
    return notification;
}

int BslNotification::Register(platform::Window window) {
    if (!platform::IsOpenWindow(window)) {
        return kNotificationFailed;
    }
    std::lock_guard lock(mutex_);
    platform::HotPlugMonitor &monitor = platform::HotPlugMonitor::Instance();
    if (subscription_) {
        monitor.Unsubscribe(subscription_);
        subscription_ = 0;
    }
    // Written on the monitor's thread, never waiting for the client.
    subscription_ = monitor.Subscribe([window](const platform::HotPlugEvent &event) {
        auto ids = static_cast<uint32_t>(event.device.vendorId) << 16 | event.device.productId;
        platform::PostNotification(window, kDeviceChangeMessage,
                                   event.connected ? kDeviceArrival : kDeviceRemoveComplete,
                                   static_cast<int32_t>(ids));
    });
    return subscription_ ? 0 : kNotificationFailed;
}

int BslNotification::Unregister() {
    std::lock_guard lock(mutex_);
    if (!subscription_) {
        return kNotificationFailed;
    }
    platform::HotPlugMonitor::Instance().Unsubscribe(subscription_);
    subscription_ = 0;
    return 0;
}

}  // namespace qbx::firmware
