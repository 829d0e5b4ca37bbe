#include "api/DeviceEventSource.h"

#include <mutex>

namespace qbx::api {
namespace {

std::mutex sinkMutex;
DeviceEventSink *currentSink = nullptr;

}  // namespace

bool SubscribeDeviceEvents(DeviceEventSink sink) {
    std::lock_guard lock(sinkMutex);
    delete currentSink;
    currentSink = new DeviceEventSink(std::move(sink));
    return true;
}

void UnsubscribeDeviceEvents() {
    std::lock_guard lock(sinkMutex);
    delete currentSink;
    currentSink = nullptr;
}

}  // namespace qbx::api
