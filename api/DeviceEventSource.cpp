#include "api/DeviceEventSource.h"

#include <mutex>

#include "platform/HotPlugMonitor.h"

namespace qbx::api {
namespace {

std::mutex subscriptionMutex;
int subscription = 0;

}  // namespace

bool SubscribeDeviceEvents(DeviceEventSink sink) {
    std::lock_guard lock(subscriptionMutex);
    platform::HotPlugMonitor &monitor = platform::HotPlugMonitor::Instance();
    if (subscription) {
        monitor.Unsubscribe(subscription);
    }
    subscription = monitor.Subscribe([sink = std::move(sink)](const platform::HotPlugEvent &event) {
        sink(event.InterfaceName(), event.connected);
    });
    return subscription != 0;
}

void UnsubscribeDeviceEvents() {
    std::lock_guard lock(subscriptionMutex);
    if (subscription) {
        platform::HotPlugMonitor::Instance().Unsubscribe(subscription);
        subscription = 0;
    }
}

}  // namespace qbx::api
