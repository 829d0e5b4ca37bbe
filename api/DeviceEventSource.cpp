#include "api/DeviceEventSource.h"

#include "api/Library.h"
#include "link/HidBackends.h"
#include "platform/Mutex.h"

namespace qbx::api {

bool SubscribeDeviceEvents(DeviceEventSink sink) {
    DeviceEventSubscription &subscription = TheLibrary().deviceEvents;
    platform::MutexLock lock(subscription.mutex);
    platform::HotPlugMonitor &monitor = link::LibraryHotPlugMonitor();
    if (subscription.id) {
        monitor.Unsubscribe(subscription.id);
    }
    subscription.id = monitor.Subscribe([sink = std::move(sink)](const platform::HotPlugEvent &event) {
        sink(event.InterfaceName(), event.connected);
    });
    return subscription.id != 0;
}

void UnsubscribeDeviceEvents() {
    DeviceEventSubscription &subscription = TheLibrary().deviceEvents;
    platform::MutexLock lock(subscription.mutex);
    if (subscription.id) {
        link::LibraryHotPlugMonitor().Unsubscribe(subscription.id);
        subscription.id = 0;
    }
}

}  // namespace qbx::api
